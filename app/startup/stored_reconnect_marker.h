#pragma once

#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/prefs/plain_key_value_file.h"
#include "app/startup/reconnect_marker.h"
#include "core/runtime/time.h"

namespace qox::app {

// The reconnect-after-update marker in the user's plain preferences file, under three keys: the
// flag ("true"), the build the update replaces and when the marker was set (milliseconds since
// 1970, both as decimal text). In memory it only remembers whether this run set it. The file
// work runs on the marker's own worker thread, one call after the other, and the caller
// resumes on the UI thread. File failures (core::PlatformStorageError) reach the caller. The
// marker must outlive the calls it started.
class StoredReconnectMarker final : public ReconnectMarker {
 public:
  static constexpr const char* kFlagKey = "qox.reconnect_after_update";
  static constexpr const char* kReplacingKey = "qox.reconnect_after_update.replacing";
  static constexpr const char* kAtKey = "qox.reconnect_after_update.at";
  // How long after it was set a marker with a replaced build still reconnects.
  static constexpr std::int64_t kWindowMillis = 600'000;

  explicit StoredReconnectMarker(std::shared_ptr<PlainKeyValueFile> file);
  ~StoredReconnectMarker() override;
  StoredReconnectMarker(const StoredReconnectMarker&) = delete;
  StoredReconnectMarker& operator=(const StoredReconnectMarker&) = delete;

  QCoro::Task<> set(std::optional<std::int64_t> replacing = std::nullopt,
                    std::optional<core::WallTime> at = std::nullopt) override;
  QCoro::Task<bool> take(int build, core::WallTime now) override;
  // As take(build, now), for callers that know neither: only a marker without a replaced build
  // answers true.
  QCoro::Task<bool> take();
  QCoro::Task<> drop() override;

  bool setInThisRun() const { return _setInThisRun; }

 private:
  QCoro::Task<bool> _take(std::optional<std::int64_t> build, std::optional<core::WallTime> now);

  std::shared_ptr<PlainKeyValueFile> _file;
  bool _setInThisRun = false;
  // Destroyed first, waiting for the file work still running.
  std::unique_ptr<QThreadPool> _pool;
};

}  // namespace qox::app
