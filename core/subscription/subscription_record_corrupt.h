#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A stored record that cannot be read. Text "subscription record unreadable: <what>".
class SubscriptionRecordCorrupt : public DomainError {
 public:
  explicit SubscriptionRecordCorrupt(std::string what);

  // Which check failed: "json", "schema <value>", "revision", "state <value>", "url", "raw",
  // "candidate" or "floor".
  const std::string& failedCheck() const noexcept { return message(); }
};

}  // namespace qox::core
