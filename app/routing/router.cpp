/*
 * Keeps a stack of pages and publishes it as one RouterView. go, push and refresh read the inputs
 * once, run the redirect rule and look up the route; go and refresh then rebuild the stack through
 * _replace, while push adds a page. These and pop end in _publish, which completes the results of
 * removed pages and starts their leaving timers. The page key ties a page to its entries in
 * _results and _leavingTimers.
 */
#include "app/routing/router.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <utility>

namespace qox::app {
namespace {

QString quotedPath(std::string_view text) {
  return QLatin1Char('"') + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) +
         QLatin1Char('"');
}

}  // namespace

Router::Router(core::Scheduler& scheduler, std::function<RouterInputs()> inputs, RedirectRule rule,
               std::string_view initialLocation)
    : _scheduler(scheduler), _inputs(std::move(inputs)), _rule(std::move(rule)) {
  const auto in = _inputs();
  const Route* route = _resolve(initialLocation, in.redirect);
  if (!route && initialLocation != "/") route = _resolve("/", in.redirect);
  // The stack is never empty: when even the redirects of "/" lead nowhere, home it is.
  if (!route) route = findRoute("/");
  _view.set(RouterView{{_page(*route, in)}, {}});
}

Router::~Router() {
  // Stops the sources from calling refresh before the waiting pushers get their results.
  _triggers.clear();
  // Pushers still waiting hear that their page went without a result.
  for (auto& [key, slot] : _results) slot->setValue(PageResult{});
}

bool Router::isPlaced(std::uint64_t key) const {
  const auto& stack = _view.get().stack;
  return std::any_of(stack.begin(), stack.end(),
                     [key](const RouterPage& page) { return page.key == key; });
}

bool Router::go(std::string_view path) {
  const auto in = _inputs();
  const Route* route = _resolve(path, in.redirect);
  if (!route) return false;
  _replace(*route, in);
  return true;
}

QCoro::Task<PageResult> Router::push(std::string path) {
  const auto in = _inputs();
  const Route* route = _resolve(path, in.redirect);
  if (!route) co_return PageResult{};
  auto page = _page(*route, in);
  auto slot = std::make_shared<ResultSlot>(_scheduler);
  // Registered before the stack is published, so the slot is found even if the page is removed
  // straight away.
  _results.emplace(page.key, slot);
  auto stack = _view.get().stack;
  stack.push_back(std::move(page));
  _publish(std::move(stack), {});
  // Only the slot is used from here on: the router may be gone when the result arrives.
  co_return co_await slot->wait();
}

bool Router::pop(PageResult result) {
  if (!canPop()) return false;
  auto stack = _view.get().stack;
  std::vector<Removed> removed;
  removed.push_back({stack.back(), std::move(result)});
  stack.pop_back();
  _publish(std::move(stack), std::move(removed));
  return true;
}

void Router::leave(PageResult result) {
  if (canPop()) {
    pop(std::move(result));
  } else {
    go("/");
  }
}

void Router::refresh() {
  const auto in = _inputs();
  const std::string current(location());
  const auto outcome = applyRedirects(current, in.redirect, _rule);
  // While the top page's path stands, the whole stack is left alone; otherwise _replace drops the
  // pushed pages as well.
  if (outcome.path == current) return;
  if (const Route* route = _routeOf(current, outcome)) _replace(*route, in);
}

const Route* Router::_resolve(std::string_view path, const RedirectInputs& inputs) const {
  return _routeOf(path, applyRedirects(path, inputs, _rule));
}

const Route* Router::_routeOf(std::string_view path, const RedirectOutcome& outcome) {
  if (outcome.limitReached) {
    qDebug().noquote() << "router: more than" << kMaxRedirects << "redirects from"
                       << quotedPath(path) << "- stopped at" << quotedPath(outcome.path);
  }
  const Route* route = findRoute(outcome.path);
  if (!route) qDebug().noquote() << "router: no route for" << quotedPath(outcome.path);
  return route;
}

RouterPage Router::_page(const Route& route, const RouterInputs& inputs) {
  RouterPage page{++_nextKey, &route, route.enter};
  if (route.enterWhileEntryGrows && inputs.entryGrowing) page.enter = route.enterWhileEntryGrows;
  return page;
}

void Router::_replace(const Route& route, const RouterInputs& inputs) {
  const auto& current = _view.get().stack;
  std::vector<RouterPage> stack;
  std::vector<Removed> removed;
  // Going to the route the bottom page shows keeps that page; everything above it goes.
  std::size_t kept = 0;
  // Routes come from the one table, so equal addresses mean the same route. With home at the
  // bottom and consent above it, go("/") keeps home with its key and removes consent.
  if (current.front().route == &route) {
    stack.push_back(current.front());
    kept = 1;
  } else {
    stack.push_back(_page(route, inputs));
  }
  // Walks from the top down, so pushers are answered in the order the pages come off: with 3 pages
  // and kept at 1, i is 2, then 1.
  for (std::size_t i = current.size(); i-- > kept;) removed.push_back({current[i], {}});
  _publish(std::move(stack), std::move(removed));
}

void Router::_publish(std::vector<RouterPage> stack, std::vector<Removed> removed) {
  RouterView next{std::move(stack), _view.get().leaving};
  for (auto& [page, result] : removed) {
    // Only pushed pages have a slot; those placed by go, refresh or the constructor do not.
    if (auto it = _results.find(page.key); it != _results.end()) {
      it->second->setValue(std::move(result));
      _results.erase(it);
    }
    // In the current table only "/key" passes this test, with 2.1 s; a sheet has no exit time and
    // drops out of the view at once.
    if (page.route->exit && *page.route->exit > core::Duration::zero()) {
      next.leaving.push_back(page);
      const auto key = page.key;
      _leavingTimers.insert_or_assign(
          key, _scheduler.singleShot(*page.route->exit, [this, key] { _finishLeaving(key); }));
    }
  }
  // Stack and leaving pages change in a single set, so no published view has a page missing from
  // both while it still has leaving time.
  _view.set(std::move(next));
}

void Router::_finishLeaving(std::uint64_t key) {
  auto next = _view.get();
  std::erase_if(next.leaving, [key](const RouterPage& page) { return page.key == key; });
  _view.set(std::move(next));
  // key is a by-value parameter, so it stays valid even if erasing the timer destroys the callback
  // that is running.
  _leavingTimers.erase(key);
}

}  // namespace qox::app
