/*
 * Derives the status shown to the user from the engine's status, the attempt's flags and the
 * network state. It stores nothing but the two shared constants; the status shown before comes in
 * as an input.
 */
#include "app/tunnel/shown_tunnel_status.h"

namespace qox::app {

using core::TunnelState;
using core::TunnelStatus;
using core::TunnelStatusPtr;

TunnelStatusPtr shownDisconnected() {
  static const TunnelStatusPtr status = TunnelStatus::of(TunnelState::disconnected);
  return status;
}

TunnelStatusPtr shownConnecting() {
  static const TunnelStatusPtr status = TunnelStatus::of(TunnelState::connecting);
  return status;
}

TunnelStatusPtr shownTunnelStatus(const TunnelStateInputs& inputs) {
  TunnelStatusPtr engine = inputs.latest ? inputs.latest : inputs.engineStatus;
  if (!engine) engine = TunnelStatus::initial();
  if (inputs.cancelled) return shownDisconnected();
  if (inputs.startStalled) return shownDisconnected();
  if (inputs.attemptInFlight &&
      (engine->state == TunnelState::error || engine->state == TunnelState::disconnected)) {
    return shownConnecting();
  }
  if (engine->state != TunnelState::connected) return engine;
  if (inputs.isOnline) return engine;
  // An equal since marks the same session, so a second derivation while offline hands back the
  // object made by the first instead of a new one with the same content.
  const auto& previous = inputs.previous;
  if (previous && previous->state == TunnelState::reconnecting && !previous->error &&
      previous->since == engine->since) {
    return previous;
  }
  return std::make_shared<const TunnelStatus>(
      TunnelStatus{TunnelState::reconnecting, std::nullopt, engine->since});
}

}  // namespace qox::app
