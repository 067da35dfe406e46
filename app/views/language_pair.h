#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "app/theme/animation_controller.h"
#include "core/runtime/subscription.h"

#include "app/views/painted_control.h"

namespace qox::app {

class AppContainer;
class LanguagePair;
class UserPrefsNotifier;

// The pair's closed look: the current code in capitals and a chevron, 44 px high. One button
// for screen readers, labelled "Language: English" (in the view's language) and expanded while
// the pair is open.
class LanguageRow : public PaintedControl {
  Q_OBJECT

 public:
  LanguageRow(LanguagePair& pair, QWidget* parent);

  QString codeText() const;
  QSize sizeHint() const override;

  QString accessibleLabel() const override;
  QAccessible::State accessibleStates() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;
  bool dismiss() override;

 private:
  LanguagePair& _pair;
};

// The raised chip with the other language's code; a button labelled with that language's name.
class LanguageChip : public PaintedControl {
  Q_OBJECT

 public:
  LanguageChip(LanguagePair& pair, QWidget* parent);

  // The code it shows; kept while the chip leaves, so it does not change under the user's eyes.
  const QString& code() const { return _code; }
  void setCode(const QString& code);
  void setOpacity(double opacity);
  double opacity() const { return _opacity; }

  QString accessibleLabel() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;
  bool dismiss() override;

 private:
  LanguagePair& _pair;
  QString _code;
  double _opacity = 1;
};

// The language switch of the sign-in, home, consent and key screens. It shows the code of the
// language the screens are built in (the view's locale) with a small chevron; a tap toggles it
// open, and open it shows the other language's code on a raised 52 x 36 px chip just to the
// right. A tap on the chip sets that language in the preferences (the shell then rebuilds
// every screen in it) and closes the pair; a tap anywhere outside closes it without a change
// (the tap still reaches what it was meant for). The chip comes and goes in 180 ms: it fades
// in while it slides into place from 35 % of its width to the left, along the ease-out cubic
// curve, and leaves the same way back along the ease-in cubic curve; without motion it comes
// and goes at once.
class LanguagePair : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 44;
  static constexpr QSize kChipSize{52, 36};
  static constexpr core::Duration kSwitch = std::chrono::milliseconds(180);

  explicit LanguagePair(AppContainer& ref, QWidget* parent = nullptr);
  ~LanguagePair() override;

  bool isOpen() const { return _open; }
  // "en", "ru", or the code of another locale the view has.
  QString currentCode() const;
  // "en" when the current code is "ru", else "ru".
  QString otherCode() const;
  // The name of a language as the pair reads it out ("English", "Русский", or the code).
  static QString languageName(const QString& code);

  LanguageRow* row() const { return _row; }
  LanguageChip* chip() const { return _chip; }
  // How far the chip has come in: 0 gone, 1 in place (before the curve).
  double chipProgress() const { return _switch->value(); }

  void toggle();
  void close();
  // Picks the chip's language and closes.
  void pickOther();

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _setOpen(bool open);
  void _retext();
  void _placeChip();
  QRect _chipRest() const;

  UserPrefsNotifier& _prefs;
  LanguageRow* _row;
  LanguageChip* _chip;
  bool _open = false;
  bool _filtering = false;
  std::unique_ptr<AnimationController> _switch;
  core::Subscription _switchValue;
  core::Subscription _switchDismissed;
};

}  // namespace qox::app
