#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// The catalog's sing-box profile holds something the app cannot vouch for. The user sees
// message(); what() gives that same text, without the kind in front.
class ProfileRejected : public DomainError {
 public:
  explicit ProfileRejected(std::string reason);

  // What is wrong with the profile, for the journal.
  const std::string& reason() const noexcept { return _reason; }
  const char* what() const noexcept override { return message().c_str(); }

 private:
  std::string _reason;
};

}  // namespace qox::core
