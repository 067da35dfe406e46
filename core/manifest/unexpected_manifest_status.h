#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A catalog answer whose status the client does not handle. Text form
// "Exception: unexpected manifest status 500".
class UnexpectedManifestStatus : public DomainError {
 public:
  explicit UnexpectedManifestStatus(int status)
      : DomainError("Exception", "unexpected manifest status " + std::to_string(status)),
        _status(status) {}

  int status() const noexcept { return _status; }

 private:
  int _status;
};

}  // namespace qox::core
