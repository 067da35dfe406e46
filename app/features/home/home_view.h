#pragma once

#include <QString>

#include <optional>

#include "app/tunnel/home_issue.h"
#include "app/tunnel/pending_kind.h"
#include "core/engine/tunnel_state.h"

namespace qox::app {

class AppLocalizations;

// What the home screen says about the tunnel, made on every build from the localizations, the
// current issue, the pending kind, the tunnel state and the engine's own text of a failed
// start (IssueBlock::engineText).
struct HomeView {
  const AppLocalizations& l10n;
  std::optional<HomeIssue> issue;
  std::optional<PendingKind> kind;
  core::TunnelState state = core::TunnelState::disconnected;
  std::optional<QString> engineText = std::nullopt;

  // The short line under the ball.
  QString label() const;
  // What a tap on the ball will do, for screen readers: disconnect while the tunnel is
  // connected, connect while it is idle, try again while an issue stands in the way, cancel
  // while a connection is being made.
  QString ballLabel() const;
  // The spoken status (composeStatus of these values).
  QString status() const;
  // The session clock runs: the tunnel is connected, or the issue is a reconnect.
  bool timerRuns() const;
  // The session row shows: there is no issue, or the issue is a reconnect.
  bool sessionVisible() const;
};

}  // namespace qox::app
