/*
 * Takes a release from the check's result to a started installer, with _state as the one record of
 * phase, progress and file. build() clears the flow for a new release and posts _download, which
 * registers a Download and starts _run; _run calls _fetch, which keeps the phases, and _fetch
 * calls _downloadInto, which does the transfer. install() joins through _wait, calls the installer
 * and turns its outcome into a phase. A coroutine that uses members after a co_await first tests
 * its own copy of _alive, since the notifier may be gone by then.
 */
#include "app/update/update_flow_notifier.h"

#include <QDebug>
#include <QString>

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "app/container/debug_line.h"
#include "app/startup/reconnect_marker.h"
#include "app/update/update_installer.h"
#include "core/engine/tunnel_state.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/one_shot.h"
#include "core/update/release_download.h"
#include "core/update/release_download_exception.h"
#include "core/update/release_http_client.h"

namespace qox::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

// One download of one release: its client (once it has one), whether a newer release aborted
// it, and its result for everyone who waits.
struct UpdateFlowNotifier::Download {
  explicit Download(core::Scheduler& s) : scheduler(s) {}

  // The flag is set even without a client: _downloadInto reads it after its waits and then ends
  // before a client is made.
  void abort() {
    aborted = true;
    if (client) client->abort();
  }
  // `finished` and `file` are set before the waiters wake, since _wait reads `file` once it
  // resumes. The list is swapped out first, so nothing a waiter does can change the list being
  // walked.
  void finish(std::optional<fs::path> result) {
    finished = true;
    file = std::move(result);
    for (auto& waiter : std::exchange(waiters, {})) waiter->setValue(core::Done{});
  }

  core::Scheduler& scheduler;
  std::unique_ptr<core::ReleaseHttpClient> client;
  bool aborted = false;
  bool finished = false;
  std::optional<fs::path> file;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> waiters;
};

UpdateFlowNotifier::UpdateFlowNotifier(Sources sources) : _sources(std::move(sources)) {
  _updates = _sources.appUpdate.listen([this](const AppUpdatePtr&) { build(); }, true);
}

// The flag falls before the abort, so a coroutine that the abort wakes already finds it false and
// leaves the members alone.
UpdateFlowNotifier::~UpdateFlowNotifier() {
  *_alive = false;
  if (_pending) _pending->abort();
}

bool UpdateFlowNotifier::_holds(std::int64_t build) const {
  const auto& release = _state.get().release;
  return release && release->build == build;
}

// Copies the whole flow, so release, progress and file survive a change of phase. A failed install
// therefore keeps its file, and the next install() skips the download.
void UpdateFlowNotifier::_setPhase(UpdatePhase phase) {
  UpdateFlow next = _state.get();
  next.phase = phase;
  _state.set(std::move(next));
}

// Releases are told apart by build number alone. With build 41 downloading, another result for 41
// changes nothing; a result for 42 aborts it, shows 42 as idle with progress 0 and, with
// autoDownload, posts its download. A null result or one without a release empties the flow.
void UpdateFlowNotifier::build() {
  const AppUpdatePtr& update = _sources.appUpdate.get();
  std::optional<core::PlatformRelease> release = update ? update->release : std::nullopt;
  if (release && _holds(release->build)) return;
  // The download of the release being replaced stops; its result would be dropped anyway.
  if (_pending) {
    _pending->abort();
    // Keeps its old value when nothing was pending: if 42 and then 43 arrive before 42 has begun,
    // 43 still waits for 41.
    _superseded = std::exchange(_pending, nullptr);
  }
  if (!release) {
    _state.set(UpdateFlow{});
    return;
  }
  _state.set(UpdateFlow{UpdatePhase::idle, release, 0, std::nullopt});
  if (!_sources.autoDownload) return;
  // Runs in a later step, when the notifier may be gone or the release replaced; both are tested
  // before the download starts.
  _sources.scheduler.post([this, alive = _alive, release = std::move(*release)] {
    if (*alive && _holds(release.build)) _download(release);
  });
}

std::shared_ptr<UpdateFlowNotifier::Download> UpdateFlowNotifier::_download(
    core::PlatformRelease release) {
  auto download = std::make_shared<Download>(_sources.scheduler);
  std::shared_ptr<Download> superseded =
      _superseded && !_superseded->finished ? _superseded : nullptr;
  // Set before _run, because a QCoro task runs at once up to its first suspension: a download that
  // ended right there would otherwise be stored as pending after its end.
  _pending = download;
  _run(download, std::move(release), std::move(superseded));
  return download;
}

// Started without an awaiter: _fetch catches what the download throws.
QCoro::Task<> UpdateFlowNotifier::_run(std::shared_ptr<Download> download,
                                       core::PlatformRelease release,
                                       std::shared_ptr<Download> superseded) {
  const std::shared_ptr<bool> alive = _alive;
  std::optional<fs::path> file;
  try {
    auto fetching = _fetch(std::move(release), download, std::move(superseded));
    file = co_await fetching;
  } catch (...) {
    // _fetch reports its own failures; nothing else is expected here.
  }
  // Runs even when the notifier is gone: this coroutine holds the Download, and those waiting on
  // it must still wake.
  download->finish(std::move(file));
  if (*alive && _pending == download) _pending = nullptr;
}

// Touches the Download and no member of the notifier, so it may resume after the notifier is gone;
// its shared pointer keeps the Download alive meanwhile.
QCoro::Task<std::optional<fs::path>> UpdateFlowNotifier::_wait(std::shared_ptr<Download> download) {
  if (!download->finished) {
    auto waiter = std::make_shared<core::OneShot<core::Done>>(download->scheduler);
    download->waiters.push_back(waiter);
    co_await waiter->wait();
  }
  // A copy: every waiter reads the same result, and QCoro moves from a non-const lvalue.
  co_return std::optional<fs::path>(download->file);
}

void UpdateFlowNotifier::_onProgress(std::int64_t build, std::int64_t received,
                                     std::int64_t total) {
  if (total <= 0 || !_holds(build) || _state.get().phase != UpdatePhase::downloading) return;
  // With 1000 bytes in total, 504 gives 0.504; 509 is still percent 50 and is dropped, 515 is
  // percent 51 and is stored.
  const double fraction = static_cast<double>(received) / static_cast<double>(total);
  // At most one change per whole percent.
  if (std::floor(fraction * 100) <= std::floor(_state.get().progress * 100)) return;
  UpdateFlow next = _state.get();
  next.progress = fraction;
  _state.set(std::move(next));
}

QCoro::Task<std::optional<fs::path>> UpdateFlowNotifier::_fetch(
    core::PlatformRelease release, std::shared_ptr<Download> download,
    std::shared_ptr<Download> superseded) {
  const std::shared_ptr<bool> alive = _alive;
  {
    const UpdateFlow& now = _state.get();
    if (now.phase == UpdatePhase::downloading || now.file) co_return now.file;
  }
  UpdateFlow started = _state.get();
  started.phase = UpdatePhase::downloading;
  started.progress = 0;
  _state.set(std::move(started));
  const std::int64_t build = release.build;
  std::optional<fs::path> file;
  std::exception_ptr error;
  try {
    auto downloading = _downloadInto(std::move(release), download, std::move(superseded));
    file = co_await downloading;
  } catch (...) {
    error = std::current_exception();
  }
  if (!*alive) co_return std::nullopt;
  if (!error) {
    // No file without an error, or a release replaced meanwhile: the phase is left as it stands,
    // since it may describe another release.
    if (!file || !_holds(build)) co_return std::nullopt;
    _state.set(UpdateFlow{UpdatePhase::ready, _state.get().release, 1, file});
    co_return file;
  }
  debugLine("update: download failed: " + core::errorText(error));
  if (!_holds(build)) co_return std::nullopt;
  // Only a ReleaseDownloadException marked final leads to rejected, which install() refuses; other
  // errors lead to failed, from which install() downloads again.
  bool isFinal = false;
  try {
    std::rethrow_exception(error);
  } catch (const core::ReleaseDownloadException& e) {
    isFinal = e.isFinal();
  } catch (...) {
  }
  _setPhase(isFinal ? UpdatePhase::rejected : UpdatePhase::failed);
  co_return std::nullopt;
}

QCoro::Task<std::optional<fs::path>> UpdateFlowNotifier::_downloadInto(
    core::PlatformRelease release, std::shared_ptr<Download> download,
    std::shared_ptr<Download> superseded) {
  const std::shared_ptr<bool> alive = _alive;
  auto folderMade = _sources.updateDir();
  const fs::path folder = co_await folderMade;
  // The replaced release's download ends before this one touches the folder.
  if (superseded) {
    auto ending = _wait(superseded);
    co_await ending;
  }
  // An abort that came during the waits above found no client to stop, so its flag is read here.
  if (!*alive || download->aborted) co_return std::nullopt;
  download->client = _sources.httpClient ? _sources.httpClient() : nullptr;
  if (!download->client) {
    download->client = std::make_unique<core::ReleaseHttpClient>(_sources.scheduler);
  }
  const std::int64_t build = release.build;
  auto fetching =
      core::downloadRelease(_sources.scheduler, std::move(release), folder, download->client.get(),
                            [this, alive, build](std::int64_t received, std::int64_t total) {
                              if (*alive) _onProgress(build, received, total);
                            });
  co_return co_await fetching;
}

QCoro::Task<> UpdateFlowNotifier::install() {
  const std::shared_ptr<bool> alive = _alive;
  const UpdateFlow& current = _state.get();
  // _installing covers the wait for a download, the phase covers the time after it; together they
  // turn a second call away.
  if (!current.release || _installing || current.phase == UpdatePhase::installing ||
      current.phase == UpdatePhase::rejected) {
    co_return;
  }
  const core::PlatformRelease release = *current.release;
  const std::int64_t build = release.build;
  std::optional<fs::path> file = current.file;
  if (!file) {
    _installing = true;
    std::exception_ptr failure;
    try {
      std::shared_ptr<Download> download = _pending ? _pending : _download(release);
      auto waiting = _wait(download);
      file = co_await waiting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!*alive) co_return;
    // Cleared before the rethrow, or later calls of install() would return at once. No co_await
    // lies between here and the installing phase, so no second call slips in.
    _installing = false;
    if (failure) std::rethrow_exception(failure);
  }
  // The download failed or was overtaken by a newer release: its phase stands.
  if (!file || !_holds(build)) co_return;

  UpdateInstaller* installer = _sources.installer ? _sources.installer() : nullptr;
  std::optional<nlohmann::ordered_json> envelope =
      _sources.envelope ? _sources.envelope() : std::nullopt;
  if (!installer || !envelope) {
    _setPhase(UpdatePhase::failed);
    co_return;
  }
  _setPhase(UpdatePhase::installing);

  const core::TunnelStatusPtr& tunnel = _sources.tunnelState.get();
  ReconnectMarker* marker = _sources.marker ? _sources.marker() : nullptr;
  // The marker is set before the installer is called, since a started installer leads straight to
  // the app's exit.
  if (_sources.dropsTunnel && marker && tunnel && tunnel->state == core::TunnelState::connected) {
    std::exception_ptr failure;
    try {
      auto setting = marker->set();
      co_await setting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!*alive) co_return;
    // Nothing would leave "installing" otherwise: the attempt ends as failed, and a later one
    // may work.
    if (failure) {
      debugLine("update: install failed: " + core::errorText(failure));
      _setPhase(UpdatePhase::failed);
      co_return;
    }
  }

  InstallResult result;
  try {
    auto installing = installer->install(*file, std::move(*envelope));
    result = co_await installing;
  } catch (...) {
    result = InstallResult{InstallOutcome::failed, core::errorText(std::current_exception())};
  }
  if (!*alive) co_return;
  switch (result.outcome) {
    case InstallOutcome::started:
      // The phase stays "installing" until the app has ended.
      if (_sources.appExit) _sources.appExit();
      break;
    case InstallOutcome::needsPermission:
      _setPhase(UpdatePhase::needsPermission);
      break;
    case InstallOutcome::cancelled:
      _setPhase(UpdatePhase::ready);
      break;
    case InstallOutcome::failed:
      debugLine("update: install failed: " + result.message);
      _setPhase(UpdatePhase::failed);
      break;
  }
}

void UpdateFlowNotifier::resumed() {
  if (_state.get().phase != UpdatePhase::needsPermission) return;
  UpdateInstaller* installer = _sources.installer ? _sources.installer() : nullptr;
  if (installer && installer->canInstall()) _installInBackground();
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> UpdateFlowNotifier::_installInBackground() {
  const std::shared_ptr<bool> alive = _alive;
  try {
    auto installing = install();
    co_await installing;
  } catch (...) {
    if (*alive) debugLine("update: install failed: " + core::errorText(std::current_exception()));
  }
}

}  // namespace qox::app
