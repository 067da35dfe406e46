#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/probe/control_api_client.h"
#include "core/runtime/time.h"

namespace qox::core {

class Scheduler;

// Switches the catalog selector "qox-catalog" through the local control API: to the app's
// direct outbound "qox-direct", or back to the member that routes through the tunnel.
class ClashCatalogRoute {
 public:
  ClashCatalogRoute(Scheduler& scheduler, ControlApiPort port, std::string secret,
                    Duration timeout = std::chrono::seconds(3));

  // True when the selector now uses the wanted member; false on every failure. Never throws.
  QCoro::Task<bool> use(bool direct);

  void close();

 private:
  QCoro::Task<std::optional<std::string>> _tunnelMember();

  Duration _timeout;
  ControlApiClient _client;
};

}  // namespace qox::core
