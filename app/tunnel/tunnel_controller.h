#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/tunnel/connect_failure.h"
#include "core/catalog/app_manifest.h"

namespace qox::core {
class TunnelEngine;
}

namespace qox::app {

class AppContainer;
class PendingAttempt;

// The one place where the app starts, stops and steers the tunnel. A connect makes at most
// three engine starts (a retryable connection failure is repeated twice, the retry delay
// apart), each waiting up to the start time-out for the engine's verdict. Overlapping calls are
// resolved by the attempt generation: every step after an await first checks that its
// generation is still the current one, so a replaced attempt changes nothing.
class TunnelController {
 public:
  explicit TunnelController(AppContainer& container);
  ~TunnelController();
  TunnelController(const TunnelController&) = delete;
  TunnelController& operator=(const TunnelController&) = delete;

  // Completes when the attempt sequence ended; byUser false is automatic return's connect.
  QCoro::Task<> connect(bool byUser = true);
  // Only while the shown state is connecting or reconnecting; completes after the stop.
  QCoro::Task<> cancel();
  // Always; completes after the stop.
  QCoro::Task<> disconnect();
  // Saves the selection and steers the tunnel.
  QCoro::Task<> selectLocation(QString tag);
  // Switches the running tunnel's selector; saves nothing. False when the engine refused.
  QCoro::Task<bool> selectInPlace(QString tag);

  std::uint64_t attemptGeneration() const { return _attemptGeneration; }
  std::uint64_t userActions() const { return _userActions; }

 private:
  using ManifestPtr = std::shared_ptr<const core::AppManifest>;

  QCoro::Task<std::optional<ConnectFailure>> _attempt(ManifestPtr manifest,
                                                      std::uint64_t generation);
  ConnectFailure _classify(std::string message);
  ConnectFailure _classifyStartError(std::exception_ptr error);
  QCoro::Task<bool> _startedUnheard(core::TunnelEngine& engine);
  void _supersede();
  QCoro::Task<> _guard(QCoro::Task<> call);
  void _dropReconnect();
  QCoro::Task<> _dropReconnectInBackground();
  QCoro::Task<> _settleInBackground();
  QCoro::Task<> _leaveBackupRoute(QString tag);
  std::string _selectedTag(const core::AppManifest& manifest);

  AppContainer& _container;
  std::uint64_t _attemptGeneration = 0;
  std::uint64_t _userActions = 0;
  std::shared_ptr<PendingAttempt> _pendingAttempt;
};

}  // namespace qox::app
