#pragma once

#include <string_view>

namespace qox::core {

// The engine publishes all but `reconnecting`, which the app derives (connected while the
// network is offline).
enum class TunnelState { disconnected, connecting, connected, reconnecting, error };

std::string_view tunnelStateName(TunnelState state);

}  // namespace qox::core
