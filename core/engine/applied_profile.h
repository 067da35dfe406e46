#pragma once

#include <string>

namespace qox::core {

// The configuration a tunnel was last started with.
struct AppliedProfile {
  // profileDigest of the configuration text exactly as handed to the helper.
  std::string digest;
  // The outbound tag chosen at start, replaced by each successful select.
  std::string selected;
  // Where the configuration's local control API listens on 127.0.0.1; 0 when it has none.
  int controlPort = 0;

  AppliedProfile withSelected(std::string tag) const;

  bool operator==(const AppliedProfile&) const = default;
};

}  // namespace qox::core
