#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qox::app {

// The document revisions the account service requires now.
struct NativeLegalStatus {
  std::string dataRevision;
  std::string termsRevision;

  // Each revision from the reply's string, empty when absent or null; another type throws
  // core::TypeError. Other members are ignored.
  static NativeLegalStatus fromJson(const nlohmann::ordered_json& reply);

  // True only when both are exactly the revisions this app shows.
  bool supported() const;

  bool operator==(const NativeLegalStatus&) const = default;
};

}  // namespace qox::app
