#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app/update/play_update.h"
#include "app/update/update_flow.h"

namespace qox::app {

class AppContainer;
class AppLocalizations;

// What the update prompt says about an update on its way: the message, and the next step the
// user can take (its label, and what it runs; either may be missing).
struct UpdateDescription {
  QString message;
  std::optional<QString> actionLabel;
  std::function<void()> action;
};

// The update flow in words, by its phase: "Version 1.4.0 is available" with "Update" that
// installs, the download's percentage, "Update failed" with "Try again", and so on. The actions
// run the container's update flow.
UpdateDescription _describe(const AppLocalizations& l10n, const UpdateFlow& flow,
                            AppContainer& ref);

// The phone store's update in words; none while it has nothing to say (no update, or one only
// available). The actions run the container's store update.
std::optional<UpdateDescription> _describePlay(const AppLocalizations& l10n,
                                               const PlayUpdate& storeUpdate, AppContainer& ref);

// The whole percent of a fraction, rounded down ("42" for 0.427).
QString wholePercent(double fraction);

}  // namespace qox::app
