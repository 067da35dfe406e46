#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace qox::core {

// An app kept outside the tunnel, in a problem report; status "excluded" or "not_installed".
struct DiagExcludedApp {
  QString package;
  QString status;

  // {"package", "status"}.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagExcludedApp&) const = default;
};

}  // namespace qox::core
