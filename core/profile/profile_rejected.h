#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// The catalog's sing-box profile holds something the app cannot vouch for. The user sees
// message(); the text form is that same text, without the kind in front.
class ProfileRejected : public DomainError {
 public:
  explicit ProfileRejected(std::string reason);

  // What is wrong with the profile, for the journal.
  const std::string& reason() const noexcept { return _reason; }

 private:
  std::string _reason;
};

}  // namespace qox::core
