#pragma once

#include <cstdint>
#include <optional>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A conditional write found another revision than the writer expected (none means no record).
// Text "subscription store: record moved on (expected revision E, found F)", none as null.
class SubscriptionStoreConflict : public DomainError {
 public:
  SubscriptionStoreConflict(std::optional<std::int64_t> expected,
                            std::optional<std::int64_t> found);

  std::optional<std::int64_t> expected() const { return _expected; }
  std::optional<std::int64_t> found() const { return _found; }

 private:
  std::optional<std::int64_t> _expected;
  std::optional<std::int64_t> _found;
};

}  // namespace qox::core
