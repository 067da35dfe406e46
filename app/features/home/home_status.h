#pragma once

#include <QString>

#include <optional>

#include "app/tunnel/home_issue.h"
#include "app/tunnel/pending_kind.h"
#include "core/engine/tunnel_state.h"

namespace qox::app {

class AppLocalizations;

// The short label of an issue, or of the home action that is pending: a pending action always
// names itself, whatever the issue.
QString issueLabel(const AppLocalizations& l10n, HomeIssue issue, std::optional<PendingKind> kind);

// The one sentence a screen reader announces on every change of the home screen's state.
// Without an issue it tells the tunnel's state. With one it is the issue's label, then "VPN is
// off" unless the tunnel is up (connected or reconnecting) or the issue is reconnecting, then,
// while nothing is pending, the issue's help text (for the access check followed by the support
// chat's handle; with the engine's own text when it has one). The separators ". " and " " are
// the same in both languages.
QString composeStatus(const AppLocalizations& l10n, std::optional<HomeIssue> issue,
                      std::optional<PendingKind> kind, core::TunnelState state,
                      const std::optional<QString>& engineText = std::nullopt);

}  // namespace qox::app
