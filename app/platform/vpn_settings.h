#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/runtime/method_channel.h"

namespace qox::app {

// The app's client of the runner's notice channel "qox/system", and the holder of "qox/engine",
// on which only a handler is installed (nothing is ever sent on it). Holds nothing but the two
// channel ends.
class VpnSettings {
 public:
  VpnSettings(std::shared_ptr<core::MethodChannel> system,
              std::shared_ptr<core::MethodChannel> engine);

  // Asks the runner to show (or update) the tray notice; completes when it replied. Its error
  // reply (PlatformException) or a missing handler (MissingPluginException) is raised.
  QCoro::Task<> showTunnelDown(QString title, QString body, QString channel, QString action,
                               QString launchAction = QStringLiteral("connect")) const;
  // Asks the runner to remove the notice; raises as showTunnelDown does.
  QCoro::Task<> clearTunnelDown() const;
  // Installs one handler on both channels: for "userTurnedOff" it waits for the callback; every
  // call, that one included, is answered with an empty reply.
  void onUserTurnedOff(std::function<QCoro::Task<>()> callback) const;

 private:
  std::shared_ptr<core::MethodChannel> _system;
  std::shared_ptr<core::MethodChannel> _engine;
};

}  // namespace qox::app
