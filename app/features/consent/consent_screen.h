#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/config/legal_documents.h"

class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class AppContainer;
class LanguagePair;
class QoxButton;
class QoxWordmark;
class StyledLabel;

// The screen of "/consent": before the first connection it says which few data the service
// processes and takes the user's answer. A centred column at most 390 px wide holds the language
// pair at the left, a scrolling body (the wordmark, the heading, the processing in three
// bullets, what is never done, and the privacy policy link, which opens in the system browser
// and is left out when there is no address), and the answers: "Agree and continue" filled in the
// primary colour and "Decline" as a text button, both across the full width, 52 px high (50 px
// in a window at most 360 px wide, which also has smaller insets). It holds no state; a
// language switch retexts it.
class ConsentScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 390;
  static constexpr int kNarrowWindow = 360;
  static constexpr double kWordmarkHeight = 56;

  ConsentScreen(AppContainer& ref, std::function<void()> onAccept,
                std::function<void()> onDecline, std::optional<QUrl> privacy = privacyUrl(),
                QWidget* parent = nullptr);

  LanguagePair* languagePair() const { return _pair; }
  QoxWordmark* wordmark() const { return _wordmark; }
  StyledLabel* heading() const { return _heading; }
  // The intro, the three bullets' texts and the closing line, top to bottom.
  std::vector<StyledLabel*> texts() const;
  // Null when there is no privacy address.
  QoxButton* privacyLink() const { return _privacy; }
  QoxButton* acceptButton() const { return _accept; }
  QoxButton* declineButton() const { return _decline; }
  QScrollArea* body() const { return _scroll; }
  bool narrow() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _retext();
  void _fit();

  AppContainer& _ref;
  std::function<void()> _onAccept;
  std::function<void()> _onDecline;
  std::optional<QUrl> _privacyUrl;
  QWidget* _column;
  QVBoxLayout* _columnLayout;
  LanguagePair* _pair;
  QScrollArea* _scroll;
  QoxWordmark* _wordmark;
  StyledLabel* _heading;
  StyledLabel* _intro;
  std::vector<StyledLabel*> _bullets;
  StyledLabel* _closing;
  QoxButton* _privacy = nullptr;
  QoxButton* _accept;
  QoxButton* _decline;
};

}  // namespace qox::app
