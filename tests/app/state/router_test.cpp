/*
 * Drives the router and the route actions on a fake clock and checks the page stack, the leaving
 * pages and the results given back to pushers. The fixture keeps the inputs in a cell: setting it
 * makes the router ask its rule again, the same rule that navigation passes through. A page that
 * goes away completes its pusher's task through the scheduler, so tests run the scheduler before
 * looking at a result. The route actions sit on top of the router and add a delayed consent write
 * and the cancelling of the entry.
 */
#include "app/routing/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/container/state.h"
#include "app/routing/route_actions.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Phase = core::SubscriptionPhase;

// What a pusher has heard so far. The done flag is needed because an empty result is a valid
// answer and looks the same as no answer yet.
struct Awaited {
  bool done = false;
  PageResult result;
};

// Holds its own share of the record, so the coroutine can finish after push() has returned or the
// test has dropped its copy. The result is written before done is set.
QCoro::Task<> collect(QCoro::Task<PageResult> task, std::shared_ptr<Awaited> out) {
  out->result = co_await task;
  out->done = true;
}

std::optional<bool> asBool(const PageResult& result) {
  // The pointer form of any_cast gives null for an empty result or another type instead of
  // throwing, so "no value" stays distinct from false.
  if (const bool* value = std::any_cast<bool>(&result)) return *value;
  return std::nullopt;
}

// A router over input cells, refreshed by them as the container wires it.
class RouterTest : public ::testing::Test {
 protected:
  static RedirectInputs signedIn() {
    return {.accountMode = true, .signedIn = true, .legalRequired = false};
  }

  // Needs the inputs set beforehand, since the router applies the rule to the initial path while
  // it is built. A second call replaces the router. The inputs cell is watched here, but
  // entryGrowing is just read when the router asks for its inputs, so changing it alone starts no
  // navigation.
  void make(RedirectRule rule = redirectFor, std::string_view initial = "/") {
    router = std::make_unique<Router>(
        scheduler,
        [this] {
          ++inputsRead;
          return RouterInputs{inputs.get(), entryGrowing.get()};
        },
        std::move(rule), initial);
    router->refreshOn(inputs);
  }

  std::vector<std::string> stack() const {
    std::vector<std::string> paths;
    for (const auto& page : router->view().get().stack) paths.emplace_back(page.path());
    return paths;
  }
  std::vector<std::string> leaving() const {
    std::vector<std::string> paths;
    for (const auto& page : router->view().get().leaving) paths.emplace_back(page.path());
    return paths;
  }
  const RouterPage& top() const { return router->view().get().stack.back(); }

  // Pushers still waiting when the router goes hear an empty result on the next turn.
  void TearDown() override {
    router.reset();
    scheduler.runPending();
  }

  std::shared_ptr<Awaited> push(std::string path) {
    auto out = std::make_shared<Awaited>();
    // Dropping the returned task does not stop the coroutine. It runs at once up to its first real
    // wait, so the page is already on the stack when this returns.
    collect(router->push(std::move(path)), out);
    return out;
  }

  // Members are destroyed in reverse order, so the router is gone before the cells and the
  // scheduler it uses.
  qox::testing::FakeScheduler scheduler;
  State<RedirectInputs> inputs{signedIn()};
  State<bool> entryGrowing{false};
  int inputsRead = 0;
  std::unique_ptr<Router> router;
};

TEST_F(RouterTest, StartsAtTheInitialLocationRedirected) {
  struct Case {
    const char* name;
    RedirectInputs inputs;
    const char* initial;
    const char* shown;
  } cases[] = {
      {"signed in", signedIn(), "/", "/"},
      {"restoring the account: no access record yet", {.accountMode = true}, "/", "/ios/login"},
      {"no accounts, nothing stored", {.accountMode = false}, "/", "/key"},
      {"a platform route", signedIn(), "/loading", "/loading"},
      {"a platform route the table lacks counts as home", signedIn(), "/nowhere", "/"},
  };
  for (const auto& c : cases) {
    inputs.set(c.inputs);
    make(redirectFor, c.initial);
    EXPECT_EQ(stack(), std::vector<std::string>{c.shown}) << c.name;
    EXPECT_TRUE(leaving().empty()) << c.name;
  }
}

TEST_F(RouterTest, InputChangesRunTheRuleAgain) {
  inputs.set({.accountMode = true});
  make();
  EXPECT_EQ(stack(), std::vector<std::string>{"/ios/login"});

  // The restore publishes an access record that owes the terms, then the terms are accepted.
  inputs.set({.accountMode = true, .signedIn = true, .legalRequired = true});
  EXPECT_EQ(stack(), std::vector<std::string>{"/native/legal"});
  inputs.set(signedIn());
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});

  // Signing out from deep in the stack replaces the whole stack.
  push("/report");
  push("/consent");
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/report", "/consent"}));
  inputs.set({.accountMode = true});
  EXPECT_EQ(stack(), std::vector<std::string>{"/ios/login"});

  // A rule that still says stay changes nothing.
  const auto key = top().key;
  // The same key afterwards means the page was kept, not replaced by a new one with the same path.
  router->refresh();
  EXPECT_EQ(top().key, key);

  // Once the router is gone its triggers are cancelled.
  router.reset();
  EXPECT_EQ(inputs.listenerCount(), 0u);
}

TEST_F(RouterTest, AnyWatchedCellRunsTheRuleAgain) {
  // The start-up phase is not read by the rule, yet each change runs it again.
  State<int> startupPhase{0};
  int ruleRuns = 0;
  make([&](std::string_view path, const RedirectInputs& in) {
    ++ruleRuns;
    return redirectFor(path, in);
  });
  router->refreshOn(startupPhase);
  // Taken after the router is built, since building it runs the rule too. The changes 0 to 1 and 1
  // to 4 then add two runs, one each because "/" stays.
  const int before = ruleRuns;
  startupPhase.set(1);
  startupPhase.set(1);  // no change, no run
  startupPhase.set(4);
  EXPECT_EQ(ruleRuns, before + 2);
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
}

TEST_F(RouterTest, NoAccountsSnapshotChangesMoveBetweenKeyAndHome) {
  inputs.set({.accountMode = false, .phase = Phase::empty});
  make();
  EXPECT_EQ(stack(), std::vector<std::string>{"/key"});
  // Storing a key does not leave the key screen by itself; its screen goes home when done.
  inputs.set({.accountMode = false, .phase = Phase::ready});
  EXPECT_EQ(stack(), std::vector<std::string>{"/key"});
  router->go("/");
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  // Forgetting the subscription sends every location to the key screen.
  router->go("/report");
  inputs.set({.accountMode = false, .phase = Phase::empty});
  EXPECT_EQ(stack(), std::vector<std::string>{"/key"});
}

TEST_F(RouterTest, ARedirectLoopStopsAfterFiveRedirects) {
  int asked = 0;
  make([&](std::string_view path, const RedirectInputs&) -> std::optional<std::string> {
    ++asked;
    if (path == "/report") return "/consent";
    if (path == "/consent") return "/report";
    return std::nullopt;
  });
  asked = 0;
  EXPECT_TRUE(router->go("/report"));
  // /report -> /consent -> /report -> /consent -> /report -> /consent, then no further.
  EXPECT_EQ(stack(), std::vector<std::string>{"/consent"});
  EXPECT_EQ(asked, 6);

  // A refresh at that place runs into the same loop and stops again; the router stays usable.
  asked = 0;
  // Starts from "/consent", so the fifth redirect now lands on "/report".
  router->refresh();
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(stack(), std::vector<std::string>{"/report"});
  EXPECT_TRUE(router->go("/"));
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
}

TEST_F(RouterTest, PushAndPopHandResultsToThePusher) {
  make();
  auto consent = push("/consent");
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/consent"}));
  EXPECT_TRUE(router->canPop());
  EXPECT_TRUE(router->pop(true));
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  // The pusher hears of it through the scheduler, not from inside pop.
  EXPECT_FALSE(consent->done);
  scheduler.runPending();
  ASSERT_TRUE(consent->done);
  EXPECT_EQ(asBool(consent->result), true);

  // Stacked pushes each get their own result; a pop without a value gives an empty one.
  auto report = push("/report");
  auto second = push("/consent");
  // Pops run from the top, so false goes to the later push and the empty result to the earlier
  // one.
  router->pop(false);
  router->pop();
  scheduler.runPending();
  EXPECT_EQ(asBool(second->result), false);
  ASSERT_TRUE(report->done);
  EXPECT_FALSE(report->result.has_value());

  // The bottom page cannot be popped.
  EXPECT_FALSE(router->canPop());
  EXPECT_FALSE(router->pop(true));
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
}

TEST_F(RouterTest, PagesRemovedOtherwiseCompleteWithoutResult) {
  make();
  // A push without a route places no page, yet its task must still complete, or the pusher would
  // wait for ever.
  auto unknown = push("/nowhere");
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  auto byGo = push("/consent");
  router->go("/report");
  auto byRedirect = push("/consent");
  // Signing out takes away both pages, the pushed consent with them. The report pushed next is
  // turned into a second sign-in page.
  inputs.set({.accountMode = true});
  auto byRouterEnd = push("/report");
  EXPECT_EQ(stack(), (std::vector<std::string>{"/ios/login", "/ios/login"}))
      << "a push is redirected like any navigation";
  router.reset();
  scheduler.runPending();
  for (const auto& awaited : {byGo, byRedirect, byRouterEnd, unknown}) {
    ASSERT_TRUE(awaited->done);
    EXPECT_FALSE(awaited->result.has_value());
  }
}

TEST_F(RouterTest, GoReplacesTheStackButKeepsTheSameBottomPage) {
  make();
  const auto home = top().key;
  push("/report");
  push("/ios/account");
  // The target equals the bottom page, so the two pages above it are dropped and the bottom one
  // keeps its key.
  EXPECT_TRUE(router->go("/"));
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  EXPECT_EQ(top().key, home) << "the home page is not placed again";

  EXPECT_TRUE(router->go("/report"));
  EXPECT_NE(top().key, home);
  EXPECT_EQ(stack(), std::vector<std::string>{"/report"});

  // A path without a route changes nothing.
  int changes = 0;
  auto subscription = router->listen([&](const RouterView&) { ++changes; });
  EXPECT_FALSE(router->go("/nowhere"));
  EXPECT_EQ(stack(), std::vector<std::string>{"/report"});
  EXPECT_EQ(changes, 0);
}

TEST_F(RouterTest, LeavePopsWhenItCanAndGoesHomeOtherwise) {
  inputs.set({.accountMode = false, .phase = Phase::ready});
  make(redirectFor, "/report");
  push("/consent");
  // The first call pops back to the report page. That is the bottom page, so the second call has
  // nothing to pop and goes to "/".
  router->leave(true);
  EXPECT_EQ(stack(), std::vector<std::string>{"/report"});
  router->leave(true);
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
}

TEST_F(RouterTest, PagesTakeTheirShapeFromTheTable) {
  make();
  EXPECT_EQ(top().route->kind, PageKind::asIs);
  EXPECT_EQ(top().enter, 0us) << "the home page enters at once without an entry animation";
  push("/ios/account");
  EXPECT_EQ(top().route->kind, PageKind::sheet);
  EXPECT_EQ(top().route->maxWidth, 632);
  EXPECT_FALSE(top().enter.has_value()) << "a sheet moves on the toolkit's own time";
  push("/consent");
  EXPECT_TRUE(top().route->yieldsResult);
}

// Leaving the key screen for home while the entry animation grows.
TEST_F(RouterTest, TheKeyPageStaysWhileTheHomePageEntersDuringTheEntryAnimation) {
  inputs.set({.accountMode = false, .phase = Phase::empty});
  make();
  ASSERT_EQ(stack(), std::vector<std::string>{"/key"});
  const auto keyPage = top().key;

  // The key screen stays put when the inputs become ready, so the growing flag can be set before
  // go reads it.
  inputs.set({.accountMode = false, .phase = Phase::ready});
  entryGrowing.set(true);
  router->go("/");
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  EXPECT_EQ(top().enter, 2000ms);
  EXPECT_EQ(top().route->opacity, PageOpacity::whileEntryIdle);
  ASSERT_EQ(leaving(), std::vector<std::string>{"/key"});
  EXPECT_EQ(router->view().get().leaving.front().key, keyPage);
  EXPECT_FALSE(router->isPlaced(keyPage));

  // The old page is held for 2100 ms, 100 ms longer than the 2000 ms entry of the home page, and
  // goes exactly at that point.
  scheduler.advance(2099ms);
  EXPECT_EQ(leaving(), std::vector<std::string>{"/key"});
  scheduler.advance(1ms);
  EXPECT_TRUE(leaving().empty());

  // Cut pages leave at once; a home page placed while nothing grows enters at once.
  entryGrowing.set(false);
  router->go("/report");
  router->go("/");
  EXPECT_TRUE(leaving().empty());
  EXPECT_EQ(top().enter, 0us);
}

class RouteActionsTest : public RouterTest {
 protected:
  void SetUp() override {
    make();
    // The consent write counts itself before it can fail, then takes 10 ms. The cancel callback
    // notes the location it was called at, which shows whether it ran before the move.
    actions = std::make_unique<RouteActions>(
        *router,
        [this]() -> QCoro::Task<> {
          ++consentWrites;
          if (consentFails) throw std::runtime_error("disk full");
          co_await scheduler.sleep(10ms);
        },
        [this] { cancelledAt.emplace_back(router->location()); });
  }
  void TearDown() override {
    // The actions were built over the router, so they go before it.
    actions.reset();
    RouterTest::TearDown();
  }

  std::unique_ptr<RouteActions> actions;
  int consentWrites = 0;
  bool consentFails = false;
  std::vector<std::string> cancelledAt;
};

TEST_F(RouteActionsTest, AcceptingConsentLeavesWithTrueOnceRecorded) {
  auto asked = push("/consent");
  const auto page = top().key;
  actions->acceptConsent(page);
  EXPECT_EQ(consentWrites, 1);
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/consent"})) << "waits for the write";
  // This one advance ends the write, pops the page and delivers the result, so no further turn of
  // the scheduler is needed.
  scheduler.advance(10ms);
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  ASSERT_TRUE(asked->done);
  EXPECT_EQ(asBool(asked->result), true);

  // Declining leaves with false.
  asked = push("/consent");
  actions->declineConsent();
  scheduler.runPending();
  EXPECT_EQ(asBool(asked->result), false);
}

TEST_F(RouteActionsTest, AcceptingConsentReachedByGoGoesHome) {
  router->go("/consent");
  // No pusher waits and the page is at the bottom, so leaving means going to "/" instead of
  // popping.
  actions->acceptConsent(top().key);
  scheduler.advance(10ms);
  EXPECT_EQ(stack(), std::vector<std::string>{"/"});
}

TEST_F(RouteActionsTest, AcceptingConsentForAPageGoneDoesNothing) {
  push("/report");
  push("/consent");
  actions->acceptConsent(top().key);
  router->pop();
  // The write ends after its page is gone. Without a check of the page key, the leave would pop
  // "/report", a page the consent had nothing to do with.
  scheduler.advance(10ms);
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/report"}));
}

TEST_F(RouteActionsTest, AConsentNotRecordedKeepsThePage) {
  consentFails = true;
  push("/consent");
  actions->acceptConsent(top().key);
  // The write throws before its sleep, so no time needs to pass. The error must neither escape the
  // action nor take the page away.
  scheduler.runPending();
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/consent"}));
}

TEST_F(RouteActionsTest, ScreensGoWhereTheTableSays) {
  // In account mode the rule turns "/key" into "/", so the key screen can be reached only without
  // accounts.
  inputs.set({.accountMode = false, .phase = Phase::ready});
  actions->changeKey();
  EXPECT_EQ(cancelledAt, std::vector<std::string>{"/"}) << "the entry stops before the move";
  EXPECT_EQ(stack(), std::vector<std::string>{"/key"});
  for (auto done : {&RouteActions::keyAccepted, &RouteActions::keyNoAccess,
                    &RouteActions::keyKeptCurrent, &RouteActions::loadingDone}) {
    router->go("/key");
    (actions.get()->*done)();
    EXPECT_EQ(stack(), std::vector<std::string>{"/"});
  }
}

}  // namespace
}  // namespace qox::app
