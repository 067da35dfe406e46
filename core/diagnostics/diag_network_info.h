#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace qox::core {

// The network in a problem report: its type ("wifi", "mobile" or "other") and the carrier.
struct DiagNetworkInfo {
  QString type;
  QString carrier;

  // {"type", "carrier"}.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagNetworkInfo&) const = default;
};

}  // namespace qox::core
