#pragma once

#include <cstdint>
#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::app {

class Router;

// What the routes' screens call when they are done; the screens never decide where to go
// themselves. Lives as long as the router and must outlive its operations.
class RouteActions {
 public:
  // acceptDataConsent records the user's data consent and completes when that is written (or
  // the write failed); cancelEntry stops a running entry animation.
  RouteActions(Router& router, std::function<QCoro::Task<>()> acceptDataConsent,
               std::function<void()> cancelEntry);

  // The key screen accepted a key, found no access, or kept the current key; the loading screen
  // is done: go to "/".
  void keyAccepted();
  void keyNoAccess();
  void keyKeptCurrent();
  void loadingDone();
  // The home screen asks to change the key: the entry animation stops, then "/key".
  void changeKey();
  // The consent page of the given key: accepting records the consent, then, when that page is
  // still placed, leaves it with true; declining leaves with false. Leaving pops when there is
  // a page to pop to, otherwise goes to "/".
  QCoro::Task<> acceptConsent(std::uint64_t pageKey);
  void declineConsent();

 private:
  Router& _router;
  std::function<QCoro::Task<>()> _acceptDataConsent;
  std::function<void()> _cancelEntry;
};

}  // namespace qox::app
