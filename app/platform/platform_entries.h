#pragma once
// app/platform: what the app asks of the platform and the runner's channels.

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/config/launch_external.h"
#include "app/container/state.h"
#include "app/platform/device_info.h"
#include "app/platform/excluded_app.h"
#include "core/runtime/method_channel.h"

namespace qox::app {

class AppContainer;
class ExternalOpener;
class VpnLockdownNotifier;
class VpnSettings;

// The runner's channels and what the app does on them.
VpnSettings& vpnSettingsProvider(AppContainer& c);
VpnLockdownNotifier& vpnLockdownProvider(AppContainer& c);
// The app's end of one of the runner's channels: the given one, else an end whose other side is
// kept but never served (calls fail as a missing handler), as on a runner without the channel.
std::shared_ptr<core::MethodChannel> runnerChannel(
    AppContainer& c, const std::shared_ptr<core::MethodChannel>& given, const char* name);

// The platform asks for animations to be turned off.
const State<bool>& platformAnimationsOffProvider(AppContainer& c);
// Whether screens animate: the build allows it and the platform does not turn it off.
const State<bool>& motionOnProvider(AppContainer& c);

// Opens addresses outside the app (https only).
const ExternalOpener& externalOpenerProvider(AppContainer& c);
// What launchExternal hands links to.
const ExternalLauncher& iosExternalLauncherProvider(AppContainer& c);
// The support chat bot's link; none when the built-in text does not parse.
std::optional<QUrl> iosSupportUrlProvider(AppContainer& c);
// Opens a link outside the app for a screen: ends the resume cooldown first (coming back from the
// browser should count as a fresh return to the app), then hands the link to the container's
// launcher and answers what it answered. A launcher that throws answers false.
QCoro::Task<bool> launchExternal(AppContainer& ref, QUrl uri, LaunchMode mode);

// Facts of this computer that a problem report reads.
QCoro::Task<DeviceInfo> deviceInfoProvider(AppContainer& c);
// Always empty on desktop systems.
QCoro::Task<std::vector<ExcludedApp>> excludedAppsProvider(AppContainer& c);

}  // namespace qox::app
