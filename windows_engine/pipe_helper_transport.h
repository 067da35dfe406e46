#pragma once

#include <memory>

#include "core/runtime/scheduler.h"
#include "windows_engine/helper_pipe.h"
#include "windows_engine/helper_transport.h"

namespace qox::core {

// The helper's pipe, one connection per request. Each attempt to open the pipe and each
// exchange runs on a worker thread; the waits between attempts and the wait for the reply go
// through the scheduler. A reply that does not come within the request's limit fails it with
// "the QOX helper did not answer", and the worker's read is ended at once. The server is
// checked before anything is sent: on Linux the socket's peer must run as the expected uid, on
// Windows the pipe object must belong to LocalSystem or the Administrators. Keeps no state
// between requests.
class PipeHelperTransport final : public HelperTransport {
 public:
  static constexpr int kOpenAttempts = 40;
  static constexpr Duration kRetryDelay = std::chrono::milliseconds(50);
  // How long status, start, stop and forget wait for their reply: longer than the slowest of
  // them (a forget that waits for the engine and retries its removals, behind a start another
  // client runs), short enough that a helper that hangs does not hold a connect or a stop.
  static constexpr Duration kReplyLimit = std::chrono::seconds(20);
  // How long an update waits: the helper answers once it has copied the installer, hashed the
  // copy and started it, after any install another request runs. Sized for three passes over a
  // 300 MB installer at 1 MB/s (a slow or busy disk, an antivirus scan of every read), so a
  // helper that is working is never taken for one that does not answer.
  static constexpr Duration kUpdateReplyLimit = std::chrono::minutes(15);

  // The installed helper: the build's socket served by root on Linux, \\.\pipe\qox-helper
  // served by LocalSystem on Windows.
  explicit PipeHelperTransport(Scheduler& scheduler);
  PipeHelperTransport(Scheduler& scheduler, HelperEndpoint endpoint);

  static HelperEndpoint installedEndpoint();

  QCoro::Task<HelperReply> send(nlohmann::ordered_json request) override;
  QCoro::Task<bool> isInstalled() override;

  const HelperEndpoint& endpoint() const { return _endpoint; }

  // The reply limit of a request: kUpdateReplyLimit for an update, kReplyLimit otherwise.
  static Duration replyLimit(const nlohmann::ordered_json& request);

 private:
  // Up to 40 attempts, 50 ms apart (a wait follows every failed attempt, the last included).
  QCoro::Task<std::shared_ptr<HelperPipe>> _open();

  Scheduler& _scheduler;
  HelperEndpoint _endpoint;
};

}  // namespace qox::core
