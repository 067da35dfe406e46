#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// What the redirect rule reads.
struct RedirectInputs {
  // Sign-in by e-mail (account mode).
  bool accountMode = true;
  // Read only with account mode off.
  core::SubscriptionPhase phase = core::SubscriptionPhase::empty;
  // Read only in account mode: whether the account state has an access record (signed in), that
  // record's legal flag (true unless the service says false), and a pending account deletion.
  bool signedIn = false;
  bool legalRequired = true;
  bool deletionPending = false;

  bool operator==(const RedirectInputs&) const = default;
};

// Where to go instead of the path; none to stay.
using RedirectRule =
    std::function<std::optional<std::string>(std::string_view path, const RedirectInputs&)>;

// The app's rule: keeps the user on the sign-in, legal or key screens until the account or the
// subscription allows the home screen.
std::optional<std::string> redirectFor(std::string_view path, const RedirectInputs& inputs);

// At most this many redirects follow one another for one navigation.
inline constexpr int kMaxRedirects = 5;

struct RedirectOutcome {
  std::string path;
  int redirects = 0;
  // The rule still wanted to move on after the last redirect allowed.
  bool limitReached = false;
};

// Applies the rule from the path on until it says stay (an answer of the same path counts as
// stay) or kMaxRedirects redirects have been applied; the path reached then is the outcome.
RedirectOutcome applyRedirects(std::string_view path, const RedirectInputs& inputs,
                               const RedirectRule& rule);

}  // namespace qox::app
