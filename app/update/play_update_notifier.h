#pragma once

#include <QVariant>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/update/play_update.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/event_channel.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/subscription.h"
#include "core/runtime/time.h"

namespace qox::app {

class PlainPreferences;
class ReconnectMarker;

// The phone store's update path: the store's in-app update service behind the method channel
// "qox/play_update" ("check", "start", "complete") and the event channel
// "qox/play_update/state". Unless store updates apply (never on the desktop) it stays idle for
// the whole run: it never listens to the state channel and never calls the store. Lives on the
// UI thread.
class PlayUpdateNotifier {
 public:
  static constexpr const char* kInstallTriedKey = "qox.play_install_tried";
  static constexpr core::Duration kCheckInterval = std::chrono::hours(1);

  struct Sources {
    core::Scheduler& scheduler;
    // Whether store updates apply.
    std::function<QCoro::Task<bool>()> playUpdates;
    std::shared_ptr<core::MethodChannel> methods;
    std::shared_ptr<core::EventChannel> events;
    State<core::TunnelStatusPtr>& tunnelState;
    std::function<ReconnectMarker*()> marker;
    std::int64_t appBuild = 0;
    core::Clock clock;
    // Where the build whose downloaded update was offered once is kept.
    PlainPreferences& preferences;
    // Opens the store's page of the app.
    std::function<QCoro::Task<>()> openStorePage;
  };

  explicit PlayUpdateNotifier(Sources sources);
  ~PlayUpdateNotifier();
  PlayUpdateNotifier(const PlayUpdateNotifier&) = delete;
  PlayUpdateNotifier& operator=(const PlayUpdateNotifier&) = delete;

  State<PlayUpdate>& state() { return _state; }
  // Whether store updates apply, once that is known (false until then).
  State<bool>& applies() { return _applies; }
  const PlayUpdate& current() const { return _state.get(); }

  QCoro::Task<> check();
  // On each return to the foreground: checks again once an hour at most.
  QCoro::Task<> resumed();
  // The flexible kind (an optional offer, or a retry after a failure).
  QCoro::Task<> update();
  // The immediate kind (a required offer).
  QCoro::Task<> updateNow();
  // Completes a downloaded update.
  QCoro::Task<> install();
  // Completes a downloaded update at most once per build, quietly.
  QCoro::Task<> installWhenSeen();

 private:
  QCoro::Task<> _start();
  void _onState(const QVariant& event);
  QCoro::Task<> _complete(bool quiet = false);
  QCoro::Task<> _completeFailed(bool marked, std::exception_ptr error, bool quiet);
  void _fail(const char* operation, const std::exception_ptr& error);
  QCoro::Task<bool> _markReconnect();
  QCoro::Task<> _takeMarkerBack();
  QCoro::Task<> _takeMarkerInBackground();
  void _log(const char* operation, const std::exception_ptr& error) const;
  bool _busy() const;
  void _set(PlayUpdate next);

  Sources _sources;
  State<PlayUpdate> _state;
  State<bool> _applies{false};
  bool _enabled = false;
  std::optional<core::WallTime> _lastCheck;
  bool _immediateBusy = false;
  bool _flexibleBusy = false;
  bool _installTried = false;
  core::Subscription _listening;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Whether an error is a failure of the store's channel (an error it answered, or no end at
// all) rather than of the app.
bool isChannelFailure(const std::exception_ptr& error);

}  // namespace qox::app
