#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/probe/health_target.h"
#include "core/probe/transfer_failure.h"

namespace qox::core {

// The outcome of one health transfer.
struct TransferOutcome {
  HealthTarget target;
  std::optional<TransferFailure> failure;  // none for success
  std::optional<int> status;               // none when no answer head arrived
  std::int64_t bytes = 0;                  // body bytes received
  std::optional<std::string> detail;       // the error's text

  bool ok() const { return !failure.has_value(); }

  // "host: ok 204 0B", "host: error 204 5B (longer than 0 bytes)", "host: timeout 0B".
  std::string text() const;

  bool operator==(const TransferOutcome&) const = default;
};

}  // namespace qox::core
