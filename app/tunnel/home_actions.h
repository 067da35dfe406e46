#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/tunnel/home_issue.h"

namespace qox::app {

class AppContainer;

// Asks for the data consent: true when it is given (or already stored), false or none when not.
using AskConsent = std::function<QCoro::Task<std::optional<bool>>()>;

// What the ball and the issue block's actions do. Stateless apart from the two cells it shares
// with other running actions: the issue a retry keeps on screen and the pending wording.
class HomeActions {
 public:
  explicit HomeActions(AppContainer& container);

  // The ball was tapped: cancel, disconnect, restore, refresh, check the network, retry or
  // connect, by the shown state and the issue read once at the start.
  QCoro::Task<> tapBall(AskConsent askConsent = {});
  // The issue block's try-again action.
  QCoro::Task<> tryAgain(AskConsent askConsent);
  // The issue block's action for an unavailable server.
  QCoro::Task<> retryServer();

 private:
  QCoro::Task<> _retry(HomeIssue issue);
  QCoro::Task<> _refreshThenConnect();
  QCoro::Task<> _checkThenConnect();

  AppContainer& _container;
};

}  // namespace qox::app
