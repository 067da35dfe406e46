// Links opened outside the app, and the root container's entries behind them.
#include "app/config/launch_external.h"

#include <exception>
#include <utility>

#include "app/config/external_opener.h"
#include "app/config/support_links.h"
#include "app/container/app_container.h"
#include "app/supervision/resume_cooldown.h"

namespace qox::app {

QCoro::Task<bool> launchExternal(AppContainer& ref, QUrl uri, LaunchMode mode) {
  ref.resumeCooldownProvider().clear();
  const ExternalLauncher launcher = ref.iosExternalLauncherProvider();
  if (!launcher) co_return false;
  try {
    co_return co_await launcher(std::move(uri), mode);
  } catch (const std::exception&) {
    co_return false;
  }
}

const ExternalLauncher& AppContainer::iosExternalLauncherProvider() {
  if (!_externalLauncher) {
    if (_overrides.externalLauncher) {
      _externalLauncher = _overrides.externalLauncher;
    } else {
      // Desktop systems have no in-app browser view: both modes open the system browser, through
      // the opener that hands on https pages only.
      _externalLauncher = [this](QUrl uri, LaunchMode) -> QCoro::Task<bool> {
        co_return externalOpenerProvider().openExternal(uri);
      };
    }
  }
  return _externalLauncher;
}

std::optional<QUrl> AppContainer::iosSupportUrlProvider() const {
  if (_overrides.supportUrl) return *_overrides.supportUrl;
  return supportBotUrl();
}

}  // namespace qox::app
