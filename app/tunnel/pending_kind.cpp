/*
 * Maps the running action, the attempt flag and the issue to the in-progress wording, and gives
 * each wording a text name; it keeps no state.
 */
#include "app/tunnel/pending_kind.h"

namespace qox::app {

std::string_view pendingKindName(PendingKind kind) {
  switch (kind) {
    case PendingKind::checkingNetwork:
      return "checkingNetwork";
    case PendingKind::connecting:
      return "connecting";
    case PendingKind::waitingPermission:
      return "waitingPermission";
  }
  return "connecting";
}

std::optional<PendingKind> pendingKindFor(std::optional<PendingKind> actionKind,
                                          bool attemptInFlight, std::optional<HomeIssue> issue) {
  // An action's own kind shows even while no attempt is in flight.
  if (actionKind) return actionKind;
  if (!attemptInFlight) return std::nullopt;
  if (issue == HomeIssue::permission) return PendingKind::waitingPermission;
  if (issue == HomeIssue::offline) return PendingKind::checkingNetwork;
  return PendingKind::connecting;
}

}  // namespace qox::app
