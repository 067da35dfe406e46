#pragma once

#include <string>
#include <string_view>

namespace qox::app {

// How handing an installer over ended.
enum class InstallOutcome { started, needsPermission, cancelled, failed };
std::string_view installOutcomeName(InstallOutcome outcome);

struct InstallResult {
  InstallOutcome outcome = InstallOutcome::failed;
  std::string message;  // why it failed, or what went wrong beside a start

  bool operator==(const InstallResult&) const = default;
};

}  // namespace qox::app
