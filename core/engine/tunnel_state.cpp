/*
 * Maps each tunnel state to a fixed lower-case name.
 */
#include "core/engine/tunnel_state.h"

namespace qox::core {

std::string_view tunnelStateName(TunnelState state) {
  switch (state) {
    case TunnelState::disconnected:
      return "disconnected";
    case TunnelState::connecting:
      return "connecting";
    case TunnelState::connected:
      return "connected";
    case TunnelState::reconnecting:
      return "reconnecting";
    case TunnelState::error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which then reads as disconnected.
  return "disconnected";
}

}  // namespace qox::core
