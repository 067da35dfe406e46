#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/app_export.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/scheduler.h"

class QWidget;

namespace qox::app {

// What the runner hands the app when it loads it: the run's scheduler, the app's ends of the
// runner's channels, and where the app's root view goes once it is built.
struct AppHost {
  AppHost(core::Scheduler& scheduler, std::shared_ptr<core::MethodChannel> handoff,
          std::shared_ptr<core::MethodChannel> system, std::optional<QString> initialLink,
          std::function<void(QWidget*)> showRootView)
      : scheduler(scheduler),
        handoff(std::move(handoff)),
        system(std::move(system)),
        initialLink(std::move(initialLink)),
        showRootView(std::move(showRootView)) {}

  core::Scheduler& scheduler;
  // "qox/handoff": links handed over from a second start.
  std::shared_ptr<core::MethodChannel> handoff;
  // "qox/system": the tray notice.
  std::shared_ptr<core::MethodChannel> system;
  // The link the program was started with, if any (what the platform's deep-link service gives
  // as the initial link).
  std::optional<QString> initialLink;
  // Takes the app's root view (ownership passes to the runner's window); called once, on the UI
  // thread, after the app has read its stores.
  std::function<void(QWidget*)> showRootView;
};

// The app's one entry: builds the app inside the runner's process and returns at once; the rest
// runs on the UI event loop. The runner calls it once, after registering its channel handlers.
QOX_APP_EXPORT void startApp(AppHost host);

}  // namespace qox::app
