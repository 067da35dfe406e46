#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/engine/tunnel_state.h"
#include "core/runtime/time.h"

namespace qox::core {

struct TunnelStatus;
// Statuses are compared by identity: each publication is its own value, so they travel as
// shared pointers to immutable records.
using TunnelStatusPtr = std::shared_ptr<const TunnelStatus>;

// One published status of the engine.
struct TunnelStatus {
  TunnelState state = TunnelState::disconnected;
  // Why the tunnel failed; only with state error.
  std::optional<std::string> error;
  // When the tunnel became connected; set by a successful start only.
  std::optional<WallTime> since;

  // The status an engine starts with: disconnected, no error, no since.
  static TunnelStatusPtr initial();
  static TunnelStatusPtr of(TunnelState state);
  static TunnelStatusPtr connectedSince(WallTime since);
  static TunnelStatusPtr failed(std::string error);
};

}  // namespace qox::core
