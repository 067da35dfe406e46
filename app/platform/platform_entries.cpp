// The platform's container entries: the runner's channels, the animation setting, links opened
// outside the app and this computer's facts for a report.
#include "app/platform/platform_entries.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/config/external_opener.h"
#include "app/config/support_links.h"
#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/derived_state.h"
#include "app/container/overrides.h"
#include "app/platform/platform_animations.h"
#include "app/platform/vpn_lockdown_notifier.h"
#include "app/platform/vpn_settings.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/runtime/scheduler.h"

namespace qox::app {
namespace {

// The container's slots for the entries below. The pointers are null until an entry is first asked
// for, and the objects belong elsewhere, so nothing is deleted through them.
struct PlatformSlots {
  // The other ends of the runner's channels nobody serves.
  std::vector<std::shared_ptr<core::MethodChannel>> unservedEnds;
  VpnSettings* vpnSettings = nullptr;
  VpnLockdownNotifier* vpnLockdown = nullptr;
  PlatformAnimations* platformAnimations = nullptr;
  DerivedState<bool>* motionOn = nullptr;
  ExternalOpener* externalOpener = nullptr;
  ExternalLauncher externalLauncher;
};

}  // namespace

std::shared_ptr<core::MethodChannel> runnerChannel(
    AppContainer& c, const std::shared_ptr<core::MethodChannel>& given, const char* name) {
  if (given) return given;
  // The other end is kept but never served: calls fail as a missing handler.
  auto [ours, theirs] = core::MethodChannel::makePair(QString::fromLatin1(name), c.scheduler());
  c.entrySlots<PlatformSlots>().unservedEnds.push_back(theirs);
  return ours;
}

QCoro::Task<bool> launchExternal(AppContainer& ref, QUrl uri, LaunchMode mode) {
  resumeCooldownProvider(ref).clear();
  // A copy in this coroutine's frame: a launcher that is itself a coroutine lambda needs its
  // closure alive until its task has finished.
  const ExternalLauncher launcher = iosExternalLauncherProvider(ref);
  if (!launcher) co_return false;
  try {
    // Awaited inside the try, so a failure thrown after the launcher has suspended also answers
    // false, not just one thrown by the call itself.
    co_return co_await launcher(std::move(uri), mode);
  } catch (const std::exception&) {
    co_return false;
  }
}

VpnSettings& vpnSettingsProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  // Each channel falls back on its own, so one may be given while the other is left unserved.
  return c.lazy(s.vpnSettings, [&c] {
    return std::make_unique<VpnSettings>(
        runnerChannel(c, c.overrides().systemChannel, "qox/system"),
        runnerChannel(c, c.overrides().engineChannel, "qox/engine"));
  });
}

VpnLockdownNotifier& vpnLockdownProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  return c.lazy(s.vpnLockdown, [&c] {
    return std::make_unique<VpnLockdownNotifier>(c.scheduler(), tunnelStateProvider(c));
  });
}

const State<bool>& platformAnimationsOffProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  // The choice is made on the first call and then kept. A given object is only borrowed from the
  // overrides, while the system's own is handed to the container.
  if (!s.platformAnimations) {
    s.platformAnimations = c.overrides().platformAnimations
                               ? c.overrides().platformAnimations.get()
                               : &c.own<PlatformAnimations>(systemPlatformAnimations());
  }
  return s.platformAnimations->animationsOff();
}

const State<bool>& motionOnProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  return c
      .lazy(s.motionOn,
            [&c] {
              // The build's permission is read once and captured by value, so later changes come
              // from the platform's cell alone.
              const bool allowed = motionEnabledProvider(c);
              const auto& off = platformAnimationsOffProvider(c);
              // Motion is on for one combination only: allowed true and off false. The cell is
              // captured by reference and must outlive the derived state.
              auto motion = std::make_unique<DerivedState<bool>>(
                  [allowed, &off] { return allowed && !off.get(); });
              // The cell the function reads is the one watched; another changing input added to
              // the function would need watching too.
              motion->watch(off);
              return motion;
            })
      .cell();
}

const ExternalOpener& externalOpenerProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  return c.lazy(s.externalOpener,
                [&c] { return std::make_unique<ExternalOpener>(c.overrides().systemOpener); });
}

const ExternalLauncher& iosExternalLauncherProvider(AppContainer& c) {
  auto& s = c.entrySlots<PlatformSlots>();
  // This slot holds a function, not a pointer, so emptiness marks that no launcher has been chosen
  // yet.
  if (!s.externalLauncher) {
    if (c.overrides().externalLauncher) {
      s.externalLauncher = c.overrides().externalLauncher;
    } else {
      // Desktop systems have no in-app browser view: both modes open the system browser, through
      // the opener that hands on https pages only.
      s.externalLauncher = [&c](QUrl uri, LaunchMode) -> QCoro::Task<bool> {
        // The opener is looked up when a link is opened, not when the launcher is made. The
        // launcher refers to the container, so a copy of it must not be called after the container
        // is gone.
        co_return externalOpenerProvider(c).openExternal(uri);
      };
    }
  }
  return s.externalLauncher;
}

std::optional<QUrl> iosSupportUrlProvider(AppContainer& c) {
  // A supplied link takes the place of the built-in one, which is then not asked for.
  if (c.overrides().supportUrl) return *c.overrides().supportUrl;
  return supportBotUrl();
}

// Nothing is awaited here; the task form only suits callers that await their facts.
QCoro::Task<DeviceInfo> deviceInfoProvider(AppContainer&) { co_return DeviceInfo::current(); }

QCoro::Task<std::vector<ExcludedApp>> excludedAppsProvider(AppContainer&) {
  co_return co_await readExcludedApps();
}

}  // namespace qox::app
