#pragma once

#include <optional>
#include <string_view>

#include "app/tunnel/home_issue.h"

namespace qox::app {

// The in-progress wording the home screen shows while a home action or an attempt runs.
enum class PendingKind { checkingNetwork, connecting, waitingPermission };

std::string_view pendingKindName(PendingKind kind);

// The kind a running home action set, when it set one; otherwise none without an attempt in
// flight; otherwise by the issue: permission waits for the permission, offline checks the
// network, anything else (none included) is connecting.
std::optional<PendingKind> pendingKindFor(std::optional<PendingKind> actionKind,
                                          bool attemptInFlight, std::optional<HomeIssue> issue);

}  // namespace qox::app
