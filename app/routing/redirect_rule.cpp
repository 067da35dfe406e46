/*
 * Works out the path a navigation ends at. redirectFor picks one of two rule sets by accountMode,
 * each answering a single step, and applyRedirects repeats a rule until it settles or the limit
 * stops it.
 */
#include "app/routing/redirect_rule.h"

namespace qox::app {
namespace {

constexpr std::string_view kHome = "/";
constexpr std::string_view kLogin = "/ios/login";
constexpr std::string_view kLegal = "/native/legal";
constexpr std::string_view kAccount = "/ios/account";
constexpr std::string_view kKey = "/key";

std::optional<std::string> goTo(std::string_view path) { return std::string(path); }

std::optional<std::string> inAccountMode(std::string_view path, const RedirectInputs& in) {
  if (!in.signedIn) return path == kLogin ? std::nullopt : goTo(kLogin);
  // A pending deletion lifts the legal step, and a user already on that page is then sent home.
  if (in.legalRequired && !in.deletionPending) {
    return path == kLegal ? std::nullopt : goTo(kLegal);
  }
  if (path == kLegal) return goTo(kHome);
  if (path == kLogin || path == kKey) return goTo(kHome);
  return std::nullopt;
}

std::optional<std::string> withoutAccounts(std::string_view path, const RedirectInputs& in) {
  if (path == kLogin || path == kAccount) return goTo(kHome);
  if (in.phase == core::SubscriptionPhase::empty && path != kKey) return goTo(kKey);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> redirectFor(std::string_view path, const RedirectInputs& inputs) {
  return inputs.accountMode ? inAccountMode(path, inputs) : withoutAccounts(path, inputs);
}

RedirectOutcome applyRedirects(std::string_view path, const RedirectInputs& inputs,
                               const RedirectRule& rule) {
  RedirectOutcome outcome{std::string(path)};
  while (auto next = rule(outcome.path, inputs)) {
    if (*next == outcome.path) break;
    // Tested only once the rule asks to move again: five redirects that then settle leave
    // limitReached false, while a sixth request sets it and is not applied.
    if (outcome.redirects == kMaxRedirects) {
      outcome.limitReached = true;
      break;
    }
    outcome.path = std::move(*next);
    ++outcome.redirects;
  }
  return outcome;
}

}  // namespace qox::app
