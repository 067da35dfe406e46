/*
 * Pins down where the redirect rule sends a path and how a chain of redirects is followed. A
 * RedirectInputs value holds the account and subscription state; redirectFor answers one path with
 * a new path or with nothing, and applyRedirects keeps asking until the answer is nothing, names
 * the path itself or the limit is reached. The first test checks single answers against a table,
 * the second whole chains under the real rule, and the third the limit with small made-up rules.
 */
#include "app/routing/redirect_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/routing/route_table.h"

namespace qox::app {
namespace {

using Phase = core::SubscriptionPhase;

RedirectInputs signedOut() { return {.accountMode = true, .signedIn = false}; }
// A pending deletion lifts the demand for legal acceptance, so the two forms lead to different
// places: legalOwed() sends "/key" to "/native/legal", while legalOwed(true) sends it to "/".
RedirectInputs legalOwed(bool deletionPending = false) {
  return {.accountMode = true,
          .signedIn = true,
          .legalRequired = true,
          .deletionPending = deletionPending};
}
RedirectInputs signedIn() {
  return {.accountMode = true, .signedIn = true, .legalRequired = false};
}
RedirectInputs noAccounts(Phase phase) { return {.accountMode = false, .phase = phase}; }

// Turns a missing answer into "stay" so that both outcomes compare as plain strings. The paths
// here begin with a slash, so none can be mistaken for it.
std::string answer(const std::optional<std::string>& to) { return to ? *to : "stay"; }

// Every route, and one path the table does not know, against each account and subscription
// state that decides something.
TEST(RedirectRule, AnswersEveryPathInBothAccountModes) {
  struct Case {
    const char* state;
    RedirectInputs inputs;
    // For "/ios/login", "/native/legal", "/ios/account", "/consent", "/key", "/loading",
    // "/report", "/", "/unknown".
    std::vector<const char*> answers;
  } cases[] = {
      {"account mode, signed out (or restoring)",
       signedOut(),
       {"stay", "/ios/login", "/ios/login", "/ios/login", "/ios/login", "/ios/login", "/ios/login",
        "/ios/login", "/ios/login"}},
      {"account mode, signed out, a deletion pending",
       [] {
         // A pending deletion changes nothing while signed out, so this row equals the one before
         // it.
         auto in = signedOut();
         in.deletionPending = true;
         return in;
       }(),
       {"stay", "/ios/login", "/ios/login", "/ios/login", "/ios/login", "/ios/login", "/ios/login",
        "/ios/login", "/ios/login"}},
      {"account mode, legal acceptance owed",
       legalOwed(),
       {"/native/legal", "stay", "/native/legal", "/native/legal", "/native/legal", "/native/legal",
        "/native/legal", "/native/legal", "/native/legal"}},
      {"account mode, legal owed but a deletion pending: no legal detour",
       legalOwed(/*deletionPending=*/true),
       {"/", "/", "stay", "stay", "/", "stay", "stay", "stay", "stay"}},
      {"account mode, signed in, nothing owed",
       signedIn(),
       {"/", "/", "stay", "stay", "/", "stay", "stay", "stay", "stay"}},
      {"account mode ignores the subscription",
       [] {
         // With accounts, an empty subscription must not lead to the key screen, so the answers
         // equal those of the plain signed-in case.
         auto in = signedIn();
         in.phase = Phase::empty;
         return in;
       }(),
       {"/", "/", "stay", "stay", "/", "stay", "stay", "stay", "stay"}},
      {"no accounts, nothing stored",
       noAccounts(Phase::empty),
       {"/", "/key", "/", "/key", "stay", "/key", "/key", "/key", "/key"}},
      {"no accounts, a subscription ready",
       noAccounts(Phase::ready),
       {"/", "stay", "/", "stay", "stay", "stay", "stay", "stay", "stay"}},
      {"no accounts, a subscription waiting for its legacy check",
       noAccounts(Phase::legacyPending),
       {"/", "stay", "/", "stay", "stay", "stay", "stay", "stay", "stay"}},
      {"no accounts ignore the account state",
       [] {
         auto in = noAccounts(Phase::ready);
         in.signedIn = false;
         return in;
       }(),
       {"/", "stay", "/", "stay", "stay", "stay", "stay", "stay", "stay"}},
  };
  std::vector<std::string> paths;
  // Answers are matched to paths by position, so each row must follow the order of routeTable(),
  // with the unknown path last. A route added or moved there needs the same change in each row.
  for (const auto& route : routeTable()) paths.emplace_back(route.path);
  paths.emplace_back("/unknown");
  for (const auto& c : cases) {
    ASSERT_EQ(c.answers.size(), paths.size()) << c.state;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(answer(redirectFor(paths[i], c.inputs)), c.answers[i])
          << c.state << ", at " << paths[i];
    }
  }
}

// Each row gives the start, the final path and the number of steps. With nothing stored,
// "/ios/account" goes to "/", which itself goes to "/key", hence 2.
TEST(RedirectRule, ChainsRedirectsOfOneNavigation) {
  struct Case {
    const char* name;
    RedirectInputs inputs;
    const char* from;
    const char* to;
    int redirects;
  } cases[] = {
      {"no accounts, nothing stored: the account sheet goes home, then to the key screen",
       noAccounts(Phase::empty), "/ios/account", "/key", 2},
      {"no accounts, nothing stored: the key screen stays", noAccounts(Phase::empty), "/key",
       "/key", 0},
      {"signed out: a pushed report becomes the sign-in", signedOut(), "/report", "/ios/login", 1},
      {"signed in: the legal screen goes home", signedIn(), "/native/legal", "/", 1},
      {"deletion pending: the key screen still goes home", legalOwed(true), "/key", "/", 1},
  };
  for (const auto& c : cases) {
    const auto outcome = applyRedirects(c.from, c.inputs, redirectFor);
    EXPECT_EQ(outcome.path, c.to) << c.name;
    EXPECT_EQ(outcome.redirects, c.redirects) << c.name;
    EXPECT_FALSE(outcome.limitReached) << c.name;
  }
}

TEST(RedirectRule, FollowsAtMostFiveRedirects) {
  // A chain of exactly five is followed to its end.
  const std::vector<std::string> chain = {"/a", "/b", "/c", "/d", "/e", "/f"};
  auto along = [&](std::string_view path, const RedirectInputs&) -> std::optional<std::string> {
    // The bound i + 1 keeps chain[i + 1] in range and leaves "/f" without a successor, so the
    // sixth question gets no answer and the limit is not reported.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      if (chain[i] == path) return chain[i + 1];
    }
    return std::nullopt;
  };
  auto five = applyRedirects("/a", {}, along);
  EXPECT_EQ(five.path, "/f");
  EXPECT_EQ(five.redirects, 5);
  EXPECT_FALSE(five.limitReached);

  // A loop stops after the fifth redirect, where it then stands; the rule is asked once more.
  int asked = 0;
  auto loop = [&](std::string_view path, const RedirectInputs&) -> std::optional<std::string> {
    ++asked;
    // From "/a" the steps are b, a, b, a, b, so the fifth ends on "/b". The sixth answer would
    // lead on to "/a", which is how the limit shows.
    return std::string(path == "/a" ? "/b" : "/a");
  };
  auto stopped = applyRedirects("/a", {}, loop);
  EXPECT_EQ(stopped.path, "/b");
  EXPECT_EQ(stopped.redirects, 5);
  EXPECT_TRUE(stopped.limitReached);
  EXPECT_EQ(asked, 6);

  // An answer naming the path itself is no redirect.
  auto self = applyRedirects(
      "/a", {}, [](std::string_view path, const RedirectInputs&) -> std::optional<std::string> {
        return std::string(path);
      });
  EXPECT_EQ(self.path, "/a");
  EXPECT_EQ(self.redirects, 0);
  EXPECT_FALSE(self.limitReached);
}

}  // namespace
}  // namespace qox::app
