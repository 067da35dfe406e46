/*
 * Turns what a screen reports into router moves. The key and loading actions go to fixed paths,
 * which the router may still redirect; the consent actions leave with yes or no, and accepting
 * waits for the consent callback first.
 */
#include "app/routing/route_actions.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <utility>

#include "app/routing/router.h"

namespace qox::app {

RouteActions::RouteActions(Router& router, std::function<QCoro::Task<>()> acceptDataConsent,
                           std::function<void()> cancelEntry)
    : _router(router),
      _acceptDataConsent(std::move(acceptDataConsent)),
      _cancelEntry(std::move(cancelEntry)) {}

void RouteActions::keyAccepted() { _router.go("/"); }
void RouteActions::keyNoAccess() { _router.go("/"); }
void RouteActions::keyKeptCurrent() { _router.go("/"); }
void RouteActions::loadingDone() { _router.go("/"); }

void RouteActions::changeKey() {
  if (_cancelEntry) _cancelEntry();
  _router.go("/key");
}

QCoro::Task<> RouteActions::acceptConsent(std::uint64_t pageKey) {
  try {
    co_await _acceptDataConsent();
  } catch (const std::exception& e) {
    // The consent was not recorded: the page stays, so the user can answer again.
    qDebug().noquote() << "router: consent not recorded: " + QString::fromUtf8(e.what());
    co_return;
  }
  // The page may have gone during the co_await; without this check, leave would pop whichever page
  // is on top by then.
  if (_router.isPlaced(pageKey)) _router.leave(true);
}

void RouteActions::declineConsent() { _router.leave(false); }

}  // namespace qox::app
