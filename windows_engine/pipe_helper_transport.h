#pragma once

#include <memory>

#include "core/runtime/scheduler.h"
#include "windows_engine/helper_pipe.h"
#include "windows_engine/helper_transport.h"

namespace qox::core {

// The helper's pipe, one connection per request. Each attempt to open the pipe and each
// exchange runs on a worker thread; the waits between attempts go through the scheduler, and
// the wait for a reply, which blocks that worker, ends at the reply limit. The
// server is checked before anything is sent: on Linux the socket's peer must run as the
// expected uid, on Windows the pipe object must belong to LocalSystem or the Administrators.
// Keeps no state between requests.
class PipeHelperTransport final : public HelperTransport {
 public:
  static constexpr int kOpenAttempts = 40;
  static constexpr Duration kRetryDelay = std::chrono::milliseconds(50);
  // How long a sent request waits for its reply: longer than the helper's slowest operation
  // (a forget that waits for the engine and retries its removals, an update that copies and
  // hashes the installer, behind a start another client runs). Then the request fails with
  // "the QOX helper did not answer".
  static constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(20);

  // The installed helper: the build's socket served by root on Linux, \\.\pipe\qox-helper
  // served by LocalSystem on Windows.
  explicit PipeHelperTransport(Scheduler& scheduler);
  PipeHelperTransport(Scheduler& scheduler, HelperEndpoint endpoint,
                      std::chrono::milliseconds replyLimit = kReplyLimit);

  static HelperEndpoint installedEndpoint();

  QCoro::Task<HelperReply> send(nlohmann::ordered_json request) override;
  QCoro::Task<bool> isInstalled() override;

  const HelperEndpoint& endpoint() const { return _endpoint; }

 private:
  // Up to 40 attempts, 50 ms apart (a wait follows every failed attempt, the last included).
  QCoro::Task<std::shared_ptr<HelperPipe>> _open();

  Scheduler& _scheduler;
  HelperEndpoint _endpoint;
  std::chrono::milliseconds _replyLimit;
};

}  // namespace qox::core
