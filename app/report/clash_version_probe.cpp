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
    if (answer.status != 200) co_return std::nullopt;
    const nlohmann::ordered_json json = answer.json();
    if (!json.is_object()) co_return std::nullopt;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) co_return std::nullopt;
    std::string text = version->get<std::string>();
    if (text.empty()) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace qox::app
