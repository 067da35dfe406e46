#pragma once

#include <string>
#include <string_view>

namespace qox::app {

// What failed in a connect: the attempt while the network monitor said online, or an engine
// call (connection); the attempt while it said offline (offline); the platform's VPN permission
// (permission).
enum class ConnectFailureKind { connection, offline, permission };

std::string_view connectFailureKindName(ConnectFailureKind kind);

// The last failed connect, as journaled and shown.
struct ConnectFailure {
  ConnectFailureKind kind = ConnectFailureKind::connection;
  std::string message;
  // Whether repeating the attempt may help.
  bool retryable = false;

  bool operator==(const ConnectFailure&) const = default;
};

}  // namespace qox::app
