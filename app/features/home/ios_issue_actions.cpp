/*
 * Shows the retry buttons that fit the current issue and starts the matching action when one is
 * pressed. A new issue or hidden flag decides which buttons are visible, and the row's size and
 * layout are then worked out from those visible buttons, so visibility has to be set before
 * anything is measured. The height reported to the parent layout and the actual placement use the
 * same fit test, side by side or stacked, and must change together. Presses start unawaited tasks,
 * so the handlers return without waiting for the outcome.
 */
#include "app/features/home/ios_issue_actions.h"

#include <QEvent>

#include <algorithm>
#include <vector>

#include "app/container/run_unawaited.h"
#include "app/features/consent/consent_gate.h"
#include "app/features/location/server_sheet.h"
#include "app/l10n/app_localizations.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"

namespace qox::app {

namespace {

// Its own coroutine with the container as a parameter, so the frame keeps what it needs.
QCoro::Task<std::optional<bool>> askHomeConsent(AppContainer* ref) {
  co_return co_await confirmDataConsent(*ref);
}

// The test for a present issue comes first because the last comparison reads its value. Both
// buttons pass through this gate, so the second one never shows without the first.
bool issueRetryable(std::optional<HomeIssue> issue, bool hidden) {
  return issue && !hidden && *issue != HomeIssue::updateRequired;
}

}  // namespace

AskConsent homeConsentQuestion(AppContainer& ref) {
  AppContainer* container = &ref;
  // The lambda is not a coroutine itself: it only passes the pointer on, so the task does not
  // depend on the lambda's captures staying alive. The container must outlive the returned
  // function and the tasks it starts.
  return [container] { return askHomeConsent(container); };
}

bool IosIssueActions::offersTryAgain(std::optional<HomeIssue> issue, bool hidden) {
  return issueRetryable(issue, hidden);
}

bool IosIssueActions::offersAnotherServer(std::optional<HomeIssue> issue, bool hidden) {
  // Past this gate the issue is known to be present, so the switch may read it. An offline issue,
  // for example, passes the gate but ends in the default case and offers only the retry.
  if (!issueRetryable(issue, hidden)) return false;
  switch (*issue) {
    case HomeIssue::serverUnavailable:
    case HomeIssue::connection:
    case HomeIssue::reconnecting:
    case HomeIssue::watchdogOff:
      return true;
    default:
      return false;
  }
}

IosIssueActions::IosIssueActions(AppContainer& ref, std::optional<HomeIssue> issue, bool hidden,
                                 QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _issue(issue),
      _hidden(hidden),
      _tryAgain(new QoxButton(ButtonKind::text, QString(), this)),
      _anotherServer(new QoxButton(ButtonKind::text, QString(), this)) {
  setObjectName(QString::fromLatin1(kKey));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Lets a parent layout ask for the height at a given width, which grows when the buttons have to
  // stack.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _tryAgain->setObjectName(QString::fromLatin1(kTryAgainKey));
  _anotherServer->setObjectName(QString::fromLatin1(kAnotherServerKey));
  for (QoxButton* button : {_tryAgain, _anotherServer}) {
    button->setMinimumHeightHint(kMinButtonHeight);
  }
  connect(_tryAgain, &QAbstractButton::clicked, this, [this] { _onTryAgain(); });
  connect(_anotherServer, &QAbstractButton::clicked, this, [this] { _onAnotherServer(); });
  // The texts go in before the first layout, because the button sizes are measured from them.
  _retext();
  _apply();
}

void IosIssueActions::setIssue(std::optional<HomeIssue> issue, bool hidden) {
  if (issue == _issue && hidden == _hidden) return;
  _issue = issue;
  _hidden = hidden;
  _apply();
}

void IosIssueActions::_apply() {
  _tryAgain->setVisible(offersTryAgain(_issue, _hidden));
  _anotherServer->setVisible(offersAnotherServer(_issue, _hidden));
  updateGeometry();
  // A change of visible buttons need not change the row's own size, and then no resize event would
  // come to place them, so the layout is done here as well.
  _layOut();
}

void IosIssueActions::_retext() {
  const AppLocalizations& l10n = localizationsOf(*this);
  _tryAgain->setText(l10n.pick("Try again", "Повторить"));
  _anotherServer->setText(l10n.pick("Another server", "Другой сервер"));
  updateGeometry();
}

std::vector<QoxButton*> IosIssueActions::_shown() const {
  std::vector<QoxButton*> shown;
  // Visibility as set here, whether or not the row itself is on screen yet.
  if (!_tryAgain->isHidden()) shown.push_back(_tryAgain);
  if (!_anotherServer->isHidden()) shown.push_back(_anotherServer);
  return shown;
}

QSize IosIssueActions::_buttonSize(const QoxButton& button) {
  const QSize hint = button.sizeHint();
  return QSize(std::max(hint.width(), kMinButtonWidth), std::max(hint.height(), kMinButtonHeight));
}

QSize IosIssueActions::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QoxButton* button : _shown()) {
    const QSize size = _buttonSize(*button);
    // The gap is added only from the second button on: widths of 90 and 120 give 90 + 8 + 120 =
    // 218.
    width += (width > 0 ? kGap : 0) + size.width();
    height = std::max(height, size.height());
  }
  return QSize(width, height);
}

QSize IosIssueActions::minimumSizeHint() const {
  // The minimum is one button's least width rather than the whole row's, so a parent may narrow
  // the row until the buttons stack. With no buttons shown both sides are 0.
  const int width = _shown().empty() ? 0 : kMinButtonWidth;
  return QSize(width, heightForWidth(width));
}

int IosIssueActions::heightForWidth(int width) const {
  const std::vector<QoxButton*> shown = _shown();
  if (shown.empty()) return 0;
  // With buttons of 90 and 120 by 44, a width of 300 holds the 218 needed and gives 44; a width of
  // 200 does not, and the stacked height is 44 + 8 + 44 = 96.
  if (sizeHint().width() <= width) return sizeHint().height();
  int height = 0;
  for (const QoxButton* button : shown) {
    // A button wider than the row is cut to the row's width, and a negative width counts as 0. Its
    // height is then asked for at that width, since its text may need more room.
    const int buttonWidth = std::min(_buttonSize(*button).width(), std::max(width, 0));
    const int buttonHeight = std::max(button->heightForWidth(buttonWidth), kMinButtonHeight);
    height += (height > 0 ? kGap : 0) + buttonHeight;
  }
  return height;
}

void IosIssueActions::_layOut() {
  const std::vector<QoxButton*> shown = _shown();
  // A single button never counts as wrapped, however narrow the row is.
  _wrapped = shown.size() > 1 && sizeHint().width() > width();
  if (!_wrapped) {
    const QSize whole = sizeHint();
    // Centres the buttons as one group: in a row 300 wide, a group of 218 starts at 41, and the
    // second button stands at 41 + 90 + 8 = 139.
    int x = (width() - whole.width()) / 2;
    for (QoxButton* button : shown) {
      const QSize size = _buttonSize(*button);
      button->setGeometry(x, (whole.height() - size.height()) / 2, size.width(), size.height());
      x += size.width() + kGap;
    }
    return;
  }
  int y = 0;
  for (QoxButton* button : shown) {
    const int buttonWidth = std::min(_buttonSize(*button).width(), width());
    const int buttonHeight = std::max(button->heightForWidth(buttonWidth), kMinButtonHeight);
    button->setGeometry((width() - buttonWidth) / 2, y, buttonWidth, buttonHeight);
    y += buttonHeight + kGap;
  }
}

void IosIssueActions::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layOut();
}

void IosIssueActions::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    _retext();
    // New texts change the button widths even when the row keeps its size, so the buttons are
    // placed again at once.
    _layOut();
  }
  QWidget::changeEvent(event);
}

void IosIssueActions::_onTryAgain() {
  if (!_issue) return;
  // The tasks get the container pointer and not this row, so they do not rely on the row still
  // existing when they finish.
  AppContainer* ref = &_ref;
  // Only this branch goes without the consent question; every other issue passes it along to the
  // home actions.
  if (*_issue == HomeIssue::serverUnavailable) {
    runUnawaited([ref] { return homeActionsProvider(*ref).retryServer(); },
                 QStringLiteral("home: the server retry failed: "));
    return;
  }
  runUnawaited([ref] { return homeActionsProvider(*ref).tryAgain(homeConsentQuestion(*ref)); },
               QStringLiteral("home: try again failed: "));
}

void IosIssueActions::_onAnotherServer() {
  AppContainer* ref = &_ref;
  // The sheet belongs to the page on top now and closes when that page leaves.
  std::optional<std::uint64_t> page;
  // With an empty stack the page stays unset, and the sheet is opened without a page key.
  const auto& stack = routerProvider(*ref).view().get().stack;
  if (!stack.empty()) page = stack.back().key;
  // The operation starts at once, while this row is still here.
  runUnawaited([this, ref, page] { return showServerSheet(*this, *ref, page); },
               QStringLiteral("home: the location sheet failed: "));
}

}  // namespace qox::app
