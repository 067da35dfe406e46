#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/feature_records/ios_account.h"

namespace qox::app {

// Where a key change stands at the service.
struct IosKeyOperation {
  // "pending", "completed", "failed" or "not_found".
  std::string state;
  // 32 lower-case hexadecimal digits; none for "not_found".
  std::optional<std::string> operationId;
  // The new access record; only for "completed".
  std::optional<IosAccess> access;

  // Checks a key-operation reply: "not_found" without an id; otherwise one of the other three
  // states with a well-formed id equal to expectedId (when one is given), and for "completed" an
  // "access" object IosAccess::fromJson accepts. Anything else throws
  // IosApiError("server_error").
  static IosKeyOperation parse(const nlohmann::ordered_json& reply,
                               const std::optional<std::string>& expectedId);

  bool operator==(const IosKeyOperation&) const = default;
};

}  // namespace qox::app
