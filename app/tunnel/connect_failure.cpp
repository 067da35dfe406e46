/*
 * Maps a failure kind to a fixed lower-case name; a value outside the enum falls out of the switch
 * and yields "connection".
 */
#include "app/tunnel/connect_failure.h"

namespace qox::app {

std::string_view connectFailureKindName(ConnectFailureKind kind) {
  switch (kind) {
    case ConnectFailureKind::connection:
      return "connection";
    case ConnectFailureKind::offline:
      return "offline";
    case ConnectFailureKind::permission:
      return "permission";
  }
  return "connection";
}

}  // namespace qox::app
