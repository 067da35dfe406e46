/*
 * Builds the immutable status records. Each factory allocates a new record, so two calls with
 * equal contents still give different pointers, and each fills error or since only where its state
 * has one.
 */
#include "core/engine/tunnel_status.h"

#include <utility>

namespace qox::core {

TunnelStatusPtr TunnelStatus::initial() { return of(TunnelState::disconnected); }

TunnelStatusPtr TunnelStatus::of(TunnelState state) {
  return std::make_shared<const TunnelStatus>(TunnelStatus{state, std::nullopt, std::nullopt});
}

TunnelStatusPtr TunnelStatus::connectedSince(WallTime since) {
  return std::make_shared<const TunnelStatus>(
      TunnelStatus{TunnelState::connected, std::nullopt, since});
}

TunnelStatusPtr TunnelStatus::failed(std::string error) {
  return std::make_shared<const TunnelStatus>(
      TunnelStatus{TunnelState::error, std::move(error), std::nullopt});
}

}  // namespace qox::core
