#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/routing/redirect_rule.h"
#include "app/routing/route_table.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// What the router reads each time it navigates.
struct RouterInputs {
  RedirectInputs redirect;
  // The entry animation is growing; it shapes the home page as that page is placed.
  bool entryGrowing = false;
};

// A page the router placed.
struct RouterPage {
  // Unique among the pages of one router.
  std::uint64_t key = 0;
  const Route* route = nullptr;
  // How long the page enters, decided when it was placed; none for the toolkit's own.
  std::optional<core::Duration> enter;

  std::string_view path() const { return route->path; }
  bool operator==(const RouterPage&) const = default;
};

// What a presenter shows.
struct RouterView {
  // Bottom first; never empty; the last page is the one shown.
  std::vector<RouterPage> stack;
  // Pages taken off the stack that stay on screen until their leaving time has passed, oldest
  // first.
  std::vector<RouterPage> leaving;

  bool operator==(const RouterView&) const = default;
};

// The value a page completes with; empty when it went without one.
using PageResult = std::any;

// The app's one router, without a view: the page stack over the route table, the redirect rule
// run on every navigation and on every refresh, and the pages' results. `go` replaces the whole
// stack (keeping the bottom page when it already shows that route), `push` adds a page on top
// and hands its pusher the page's result, `pop` takes the top page off with a result. Every
// navigation is redirected first; at most kMaxRedirects redirects follow one another, and the
// path reached then is taken. A navigation whose path has no route changes nothing. Runs on the
// UI thread; results reach their pushers through the scheduler.
class Router {
 public:
  // The inputs are read once per navigation. The router starts at the initial location
  // (redirected like any other); one without a route counts as "/".
  Router(core::Scheduler& scheduler, std::function<RouterInputs()> inputs,
         RedirectRule rule = redirectFor, std::string_view initialLocation = "/");
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  const State<RouterView>& view() const { return _view; }
  core::Scheduler& scheduler() const { return _scheduler; }
  [[nodiscard]] core::Subscription listen(State<RouterView>::Listener listener, bool now = false) {
    return _view.listen(std::move(listener), now);
  }
  // The path of the page shown.
  std::string_view location() const { return _view.get().stack.back().path(); }
  bool canPop() const { return _view.get().stack.size() > 1; }
  // Whether the page is still on the stack.
  bool isPlaced(std::uint64_t key) const;

  // Replaces the location; answers false when the path (after redirects) has no route.
  bool go(std::string_view path);
  // Pushes the page (after redirects) and completes with the result it is popped with; empty
  // when it is removed another way, when the path has no route, or when the router goes.
  QCoro::Task<PageResult> push(std::string path);
  // Takes the top page off and hands the result to its pusher; false when it is the only one.
  bool pop(PageResult result = {});
  // Pops with the result when there is a page to pop to, otherwise goes to "/".
  void leave(PageResult result);

  // Runs the redirect rule for the current location again.
  void refresh();
  // Runs the rule again on every change of the source (a State cell, a notifier or a stream),
  // for as long as the router lives.
  template <typename Source>
  void refreshOn(Source& source) {
    _triggers.push_back(source.listen([this](const auto&...) { refresh(); }));
  }

 private:
  using ResultSlot = core::OneShot<PageResult>;

  // The route at the end of the redirects from path; null (with a debug line) when none.
  const Route* _resolve(std::string_view path, const RedirectInputs& inputs) const;
  static const Route* _routeOf(std::string_view path, const RedirectOutcome& outcome);
  RouterPage _page(const Route& route, const RouterInputs& inputs);
  void _replace(const Route& route, const RouterInputs& inputs);
  struct Removed {
    RouterPage page;
    PageResult result;
  };
  // Publishes the new stack; the pages that left it hand their result to their pushers and stay
  // on screen for their leaving time.
  void _publish(std::vector<RouterPage> stack, std::vector<Removed> removed);
  void _finishLeaving(std::uint64_t key);

  core::Scheduler& _scheduler;
  std::function<RouterInputs()> _inputs;
  RedirectRule _rule;
  std::uint64_t _nextKey = 0;
  State<RouterView> _view;
  std::map<std::uint64_t, std::shared_ptr<ResultSlot>> _results;
  std::map<std::uint64_t, core::Timer> _leavingTimers;
  std::vector<core::Subscription> _triggers;
};

}  // namespace qox::app
