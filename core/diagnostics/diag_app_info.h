#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace qox::core {

// The application in a problem report.
struct DiagAppInfo {
  QString version;
  std::int64_t build = 0;
  QString platform;
  QString os;
  QString device;
  QString abi;

  // {"version", "build", "platform", "os", "device"}, then "abi" only when it is not empty.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagAppInfo&) const = default;
};

}  // namespace qox::core
