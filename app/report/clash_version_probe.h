#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/probe/control_api_client.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/time.h"

namespace qox::app {

// Asks the engine's local control API for the engine core's version, over a plain client on
// the loopback interface (no proxy, no pinned roots). Lives on the thread that made it.
class ClashVersionProbe {
 public:
  static constexpr core::Duration kTimeout = std::chrono::seconds(3);

  ClashVersionProbe(core::Scheduler& scheduler, core::ControlApiPort port, std::string secret,
                    core::Duration timeout = kTimeout);

  // GET /version with the bearer secret, the whole exchange within the time-out: the answer's
  // "version" when the status is 200 and the body a JSON object whose "version" is a
  // non-empty text; none for anything else, a failure of any kind included.
  QCoro::Task<std::optional<std::string>> version();

 private:
  core::Duration _timeout;
  core::ControlApiClient _client;
};

}  // namespace qox::app
