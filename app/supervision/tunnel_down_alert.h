#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/platform/vpn_settings.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Tells the user outside the window that the watchdog holds a broken tunnel up: a tray notice
// through the runner, with one menu item that turns the VPN off. Channel failures never reach
// the caller; they are printed on the debug console as "tunnel-down alert: " and the error.
class TunnelDownAlert {
 public:
  // `appLanguage` gives the app's current language code ("en", "ru"); `disconnect` turns the
  // tunnel off as the user's own action would.
  TunnelDownAlert(const VpnSettings& settings, std::function<QString()> appLanguage,
                  std::function<QCoro::Task<>()> disconnect);
  TunnelDownAlert(const TunnelDownAlert&) = delete;
  TunnelDownAlert& operator=(const TunnelDownAlert&) = delete;

  // Shows the holding notice in the app's language; `refused` picks the texts for an access
  // the service refused. Completes when the runner answered (or the call failed).
  QCoro::Task<> showHeld(bool refused);
  // Takes the notice away, without waiting for the runner.
  void clear();
  // Runs the disconnect when the user chooses the notice's menu item.
  void listenForUserOff();
  // Takes the notice away whenever the engine reports connected, unless the start was given up
  // as stalled or the watchdog is holding the tunnel.
  void followTunnel(State<core::TunnelStatusPtr>& rawStatus, const State<bool>& startStalled,
                    const State<bool>& holding);

 private:
  static QCoro::Task<> _guard(QCoro::Task<> call);

  const VpnSettings& _settings;
  std::function<QString()> _appLanguage;
  std::function<QCoro::Task<>()> _disconnect;
  core::Subscription _statuses;
};

}  // namespace qox::app
