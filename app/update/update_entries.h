#pragma once
// The update side's container entries: the release constants, the check's offer, the snooze,
// the download folder, the update flow with the platform's installer and the phone store's path
// (the check's result and the phases are in app/feature_records/feature_entries.h).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/container/state.h"
#include "core/runtime/time.h"
#include "core/update/update_keys.h"

namespace qox::app {

class AppContainer;
class PlayUpdateNotifier;
class UpdateFlowNotifier;
class UpdateInstaller;
class UpdateSnooze;
struct UpdateOffer;

// The one offer the update prompt may show, and the offer it last showed or marked as seen.
State<std::optional<UpdateOffer>>& updateOfferProvider(AppContainer& c);
State<std::optional<UpdateOffer>>& shownUpdateOfferProvider(AppContainer& c);
UpdateSnooze& updateSnoozeProvider(AppContainer& c);
// The update flow, made for the whole run; it hears each resume of the app.
UpdateFlowNotifier& updateFlowProvider(AppContainer& c);
// The catalog's release document as it stands, or none.
std::optional<nlohmann::ordered_json> updateEnvelopeProvider(AppContainer& c);
// Ends the app's process with exit code 0, once the current step has returned.
std::function<void()> appExitProvider(AppContainer& c);
// The phone store's update path; idle on desktop systems.
PlayUpdateNotifier& playUpdateProvider(AppContainer& c);
// Whether the home screen makes room for the update banner: the flow holds a release, or the
// store update is on its way (downloading or further).
State<bool>& updateBannerVisibleProvider(AppContainer& c);
core::Clock updateClockProvider(AppContainer& c);
// Releases: the release key table, this build's platform name, the store's installer package and
// whether updates come through the store, the download folder (made and checked on first use)
// and the platform's installer.
const core::UpdateKeys& updateKeysProvider(AppContainer& c);
std::optional<std::string> releasePlatformProvider(AppContainer& c);
QCoro::Task<std::optional<std::string>> installerPackageProvider(AppContainer& c);
QCoro::Task<bool> playUpdatesProvider(AppContainer& c);
QCoro::Task<std::filesystem::path> updateDirProvider(AppContainer& c);
UpdateInstaller* updateInstallerProvider(AppContainer& c);

}  // namespace qox::app
