#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/container/state.h"
#include "app/feature_records/app_update.h"
#include "app/update/update_flow.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::core {
class ReleaseHttpClient;
}

namespace qox::app {

class ReconnectMarker;
class UpdateInstaller;

// The update flow of the run: downloads a newer release as soon as the check reports it, keeps
// the download's progress and result, and on request hands the verified file and the signed
// release document to the installer, marking a connected tunnel for reconnection first, and
// ends the app once the installer has started. At most one download runs per release; a
// download for a release that was replaced is aborted, and has ended, before the next one
// touches the download folder. Lives on the UI thread.
class UpdateFlowNotifier {
 public:
  // A client for one download; none gives one with the platform's default trust.
  using HttpClientFactory = std::function<std::unique_ptr<core::ReleaseHttpClient>()>;

  struct Sources {
    core::Scheduler& scheduler;
    // The check's latest result; the flow follows its release.
    State<AppUpdatePtr>& appUpdate;
    bool autoDownload = true;
    bool dropsTunnel = true;
    // The catalog's release document as it stands, or none.
    std::function<std::optional<nlohmann::ordered_json>()> envelope;
    std::function<UpdateInstaller*()> installer;
    std::function<void()> appExit;
    std::function<QCoro::Task<std::filesystem::path>()> updateDir;
    HttpClientFactory httpClient;
    State<core::TunnelStatusPtr>& tunnelState;
    std::function<ReconnectMarker*()> marker;
  };

  explicit UpdateFlowNotifier(Sources sources);
  // Aborts a download still running.
  ~UpdateFlowNotifier();
  UpdateFlowNotifier(const UpdateFlowNotifier&) = delete;
  UpdateFlowNotifier& operator=(const UpdateFlowNotifier&) = delete;

  State<UpdateFlow>& state() { return _state; }
  const UpdateFlow& flow() const { return _state.get(); }

  // Downloads when no file is at hand yet (joining a download that runs), then hands the file
  // over; completes when the attempt has ended. Does nothing without a release, while an
  // install runs or waits, and for a rejected release.
  QCoro::Task<> install();
  // The app came back to the foreground: an install that waited for a permission is tried
  // again.
  void resumed();

 private:
  struct Download;

  // Follows the check's result: a new release build starts over (and downloads at once).
  void build();
  std::shared_ptr<Download> _download(core::PlatformRelease release);
  QCoro::Task<> _run(std::shared_ptr<Download> download, core::PlatformRelease release,
                     std::shared_ptr<Download> superseded);
  QCoro::Task<std::optional<std::filesystem::path>> _fetch(core::PlatformRelease release,
                                                           std::shared_ptr<Download> download,
                                                           std::shared_ptr<Download> superseded);
  QCoro::Task<std::optional<std::filesystem::path>> _downloadInto(
      core::PlatformRelease release, std::shared_ptr<Download> download,
      std::shared_ptr<Download> superseded);
  QCoro::Task<std::optional<std::filesystem::path>> _wait(std::shared_ptr<Download> download);
  QCoro::Task<> _installInBackground();
  void _onProgress(std::int64_t build, std::int64_t received, std::int64_t total);
  bool _holds(std::int64_t build) const;
  void _setPhase(UpdatePhase phase);

  Sources _sources;
  State<UpdateFlow> _state;
  // The download that runs for the current release, and the last one a new release replaced.
  std::shared_ptr<Download> _pending;
  std::shared_ptr<Download> _superseded;
  bool _installing = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  core::Subscription _updates;
};

}  // namespace qox::app
