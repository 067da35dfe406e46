#pragma once

#include <QThreadPool>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::app {

class PlainKeyValueFile;

// Text values under single keys of the user's plain preferences file, read and written on a
// worker thread of its own, one call after the other in call order; the caller resumes on its
// thread. File failures (core::PlatformStorageError) reach the caller. Without a file nothing
// is kept: reads give nothing and writes are dropped. Must outlive the calls it started.
class PlainPreferences {
 public:
  explicit PlainPreferences(std::shared_ptr<PlainKeyValueFile> file);
  ~PlainPreferences();
  PlainPreferences(const PlainPreferences&) = delete;
  PlainPreferences& operator=(const PlainPreferences&) = delete;

  QCoro::Task<std::optional<std::string>> read(std::string key);
  QCoro::Task<> write(std::string key, std::string value);

 private:
  std::shared_ptr<PlainKeyValueFile> _file;
  // Destroyed first, waiting for the file work still running.
  std::unique_ptr<QThreadPool> _pool;
};

}  // namespace qox::app
