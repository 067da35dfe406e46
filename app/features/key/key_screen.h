#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/config/legal_documents.h"
#include "app/config/support_links.h"
#include "app/features/entry/frame_clock.h"
#include "app/features/key/key_error_kind.h"
#include "app/theme/animation_controller.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/subscription.h"

class QGraphicsOpacityEffect;
class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class AppContainer;
class ContactLine;
class KeyField;
class KeyOrb;
class LanguagePair;
class LiveRegion;
class QoxButton;
class QoxWordmark;
class StyledLabel;
class TelegramButton;

// The pause between the start of the accepted key's grow and the hand-over to the home screen:
// the ball rests 100 ms at full size.
inline constexpr core::Duration keyRevealDuration = std::chrono::milliseconds(550);

// The screen of "/key": the user enters an access key (or an import link) and is connected. The
// key is checked by importing its catalog; refusals are explained in place; an accepted key's
// ball grows and is handed to the home screen through the entry's drop. An import link waiting
// in pendingImportLinkProvider is put into the field: it is checked at once when no
// subscription is stored, and otherwise waits for Connect (it would replace the stored key) or
// "Keep current key".
//
// A centred column at most 390 px wide (compact in a window at most 360 px wide): the wordmark,
// the ball, the heading, the field, the error line, the replacing notice, the contact line (for
// a service or limit error), Connect, the support button (unless the contact line shows) and the
// terms link at the bottom; the language pair sits in the top-left corner. While the entry drops
// or reveals, everything but the ball fades out and the ball's own box is hidden: the drop's
// ball takes its place.
class KeyScreen : public QWidget {
  Q_OBJECT

 public:
  enum class Phase { idle, checking, accepted };

  static constexpr int kMaxWidth = 390;
  static constexpr int kNarrowWindow = 360;
  static constexpr double kWordmarkHeight = 86;
  static constexpr core::Duration kPulse = std::chrono::milliseconds(1200);
  static constexpr core::Duration kGrow = std::chrono::milliseconds(450);
  static constexpr core::Duration kFade = std::chrono::milliseconds(300);
  static constexpr double kPulseLow = 0.499;
  static constexpr double kPulseHigh = 0.514;

  struct Callbacks {
    std::function<void()> onAccepted;
    std::function<void()> onNoAccess;
    std::function<void()> onKeepCurrent;
  };

  // Without a frame clock the screen uses the app's; the terms and support addresses are the
  // built-in ones unless given.
  KeyScreen(AppContainer& ref, Callbacks callbacks, std::shared_ptr<FrameClock> frames = {},
            std::optional<QUrl> terms = termsUrl(), std::optional<QUrl> support = telegramUrl(),
            QWidget* parent = nullptr);
  ~KeyScreen() override;

  Phase phase() const { return _phase; }
  const std::optional<KeyErrorKind>& error() const { return _error; }
  bool replacing() const { return _replacing; }
  std::int64_t generation() const { return _generation; }
  bool narrow() const;
  // The ball's scale now.
  double ballScale() const;
  // Everything but the ball fades while the entry drops: 1 shown, 0 gone.
  double fadeOpacity() const;
  const AnimationController& pulse() const { return *_pulse; }
  const AnimationController& grow() const { return *_grow; }

  LanguagePair* languagePair() const { return _pair; }
  QoxWordmark* wordmark() const { return _wordmark; }
  KeyOrb* orb() const { return _orb; }
  LiveRegion* announcement() const { return _announcement; }
  StyledLabel* heading() const { return _heading; }
  KeyField* field() const { return _field; }
  LiveRegion* errorLine() const { return _errorLine; }
  StyledLabel* notice() const { return _notice; }
  QoxButton* keepButton() const { return _keep; }
  ContactLine* contactLine() const { return _contact; }
  QoxButton* connectButton() const { return _connect; }
  TelegramButton* supportButton() const { return _support; }
  QoxButton* termsLink() const { return _terms; }
  QScrollArea* body() const { return _scroll; }

  // The Connect button's and the field's go action.
  void submit();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _submit();
  QCoro::Task<> _accept(std::int64_t generation);
  void _adoptPending();
  void _afterFrame();
  void _askFrame();
  void _edited();
  void _keepCurrent();
  void _followEntry();
  void _syncPulse();
  void _sync();
  void _retext();
  void _fit();
  void _setBall();

  AppContainer& _ref;
  Callbacks _callbacks;
  std::shared_ptr<FrameClock> _frames;
  std::optional<QUrl> _termsUrl;

  Phase _phase = Phase::idle;
  std::optional<KeyErrorKind> _error;
  bool _replacing = false;
  std::int64_t _generation = 0;
  double _growFrom = 0.48;
  bool _motion = true;
  bool _faded = false;
  // The first frame cancels any entry in progress; an adopted link is submitted after a frame.
  bool _firstFrameSeen = false;
  std::optional<std::int64_t> _submitAfterFrame;
  std::shared_ptr<core::OneShot<bool>> _acceptFrame;

  std::unique_ptr<AnimationController> _pulse;
  std::unique_ptr<AnimationController> _grow;
  std::unique_ptr<AnimationController> _fade;

  QVBoxLayout* _bodyLayout;
  QScrollArea* _scroll;
  LanguagePair* _pair;
  QoxWordmark* _wordmark;
  KeyOrb* _orb;
  QWidget* _form;
  QVBoxLayout* _formLayout;
  LiveRegion* _announcement;
  StyledLabel* _heading;
  KeyField* _field;
  LiveRegion* _errorLine;
  StyledLabel* _notice;
  QoxButton* _keep;
  ContactLine* _contact;
  QoxButton* _connect;
  TelegramButton* _support;
  QoxButton* _terms;
  std::vector<QGraphicsOpacityEffect*> _fadeEffects;

  core::Subscription _frame;
  core::Subscription _acceptWait;
  core::Subscription _pulseTicks;
  core::Subscription _growTicks;
  core::Subscription _fadeTicks;
  core::Subscription _motionWatch;
  core::Subscription _entryWatch;
  core::Subscription _linkWatch;
};

}  // namespace qox::app
