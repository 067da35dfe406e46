#pragma once

#include <QWidget>

#include <optional>

#include "app/tunnel/home_actions.h"
#include "app/tunnel/home_issue.h"

namespace qox::app {

class AppContainer;
class QoxButton;

// The question the home actions ask before a connection: the data-consent gate, answered for
// this container.
AskConsent homeConsentQuestion(AppContainer& ref);

// The row of buttons under the home screen's issue help: "Try again" for every issue the user
// can retry and, for the issues tied to the chosen server, "Another server", which opens the
// location sheet. "Try again" retries the unavailable server itself when that is the issue and
// runs the home actions' try-again (asking for the data consent when it was never given)
// otherwise. Nothing shows, and the row takes no room, without an issue, for an update that is
// required (the update button serves then) and while a home action runs (hidden). The buttons
// stand centred side by side and flow onto two centred lines when the width is short.
class IosIssueActions : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "issue-actions";
  static constexpr const char* kTryAgainKey = "issue-try-again";
  static constexpr const char* kAnotherServerKey = "issue-another-server";
  static constexpr int kGap = 8;
  static constexpr int kMinButtonWidth = 48;
  static constexpr int kMinButtonHeight = 44;

  // Which buttons an issue offers (none while hidden).
  static bool offersTryAgain(std::optional<HomeIssue> issue, bool hidden);
  static bool offersAnotherServer(std::optional<HomeIssue> issue, bool hidden);

  IosIssueActions(AppContainer& ref, std::optional<HomeIssue> issue, bool hidden,
                  QWidget* parent = nullptr);

  // New values from the home screen.
  void setIssue(std::optional<HomeIssue> issue, bool hidden);

  std::optional<HomeIssue> issue() const { return _issue; }
  bool hidden() const { return _hidden; }
  QoxButton* tryAgainButton() const { return _tryAgain; }
  QoxButton* anotherServerButton() const { return _anotherServer; }
  // Whether the two buttons stand on two lines.
  bool wrapped() const { return _wrapped; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  void _retext();
  void _layOut();
  void _onTryAgain();
  void _onAnotherServer();
  // The shown buttons, in order.
  std::vector<QoxButton*> _shown() const;
  static QSize _buttonSize(const QoxButton& button);

  AppContainer& _ref;
  std::optional<HomeIssue> _issue;
  bool _hidden = false;
  bool _wrapped = false;
  QoxButton* _tryAgain;
  QoxButton* _anotherServer;
};

}  // namespace qox::app
