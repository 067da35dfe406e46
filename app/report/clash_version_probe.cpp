/*
 * Sends one GET, bounded by the time-out, and leaves judging the answer to core::answeredVersion.
 * Exceptions become an empty result, so the caller cannot tell a failed request from an unusable
 * answer.
 */
#include "app/report/clash_version_probe.h"

#include <QString>

#include <utility>

namespace qox::app {

ClashVersionProbe::ClashVersionProbe(core::Scheduler& scheduler, core::ControlApiPort port,
                                     std::string secret, core::Duration timeout)
    : _timeout(timeout), _client(scheduler, std::move(port), std::move(secret)) {}

QCoro::Task<std::optional<std::string>> ClashVersionProbe::version() {
  try {
    const core::ControlApiAnswer answer =
        co_await _client.call("GET", QStringLiteral("/version"), {}, std::nullopt, _timeout);
    co_return core::answeredVersion(answer);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace qox::app
