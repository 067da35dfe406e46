#pragma once

#include <QString>

#include <optional>

#include "app/state/home_issue.h"

namespace qox::app {

class AppLocalizations;

// The help under the ball for the home screen's current issue.
class IssueBlock {
 public:
  // What the user can do about the issue (line breaks as "\n"); none without an issue, and for
  // the issues that need nothing of the user (reconnecting, an unavailable server).
  static std::optional<QString> helpText(const AppLocalizations& l10n,
                                         std::optional<HomeIssue> issue);
};

}  // namespace qox::app
