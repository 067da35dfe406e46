#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "helper/confined_runner.h"
#include "helper/pipe_listener.h"
#include "helper/process_runner.h"
#include "helper/protected_file.h"

// The helper's start-up: its paths, its log, and the wiring of runner, listener and the
// serving task.
namespace qox::helper {

// What a started helper runs. Destroying it closes the listener, waits for the serving task
// (which ends the connections still open) and then stops the engine.
class HelperParts {
 public:
  HelperParts() = default;
  HelperParts(const HelperParts&) = delete;
  HelperParts& operator=(const HelperParts&) = delete;
  ~HelperParts();

  std::unique_ptr<ProcessRunner> engine;
  std::unique_ptr<ConfinedRunner> runner;
  std::unique_ptr<pipeListener> listener;
  std::thread serving;
};

// helper.log becomes helper.log.1 before a write once it is larger than this (5 MiB).
inline constexpr std::uint64_t maxHelperLogSize = ProcessRunner::maxLogSize;

// Removes helper.log.1 and empties helper.log; empty until useHelperLog opened it.
extern LogTruncator truncateHelperLog;

// Secures the data folders, sets installedAppPath, builds the runner and the listener and
// starts serving. Errors are the failing step's own.
PipeError startHelper(std::unique_ptr<HelperParts>& parts);

// The data root (Linux: $STATE_DIRECTORY, else /var/lib/qox).
std::string dataRoot();

// The app the helper admits for a helper executable: QOX (QOX.exe) in the parent folder of
// the executable's folder.
std::string installedAppFor(std::string_view exe);

// The program's entry with the release key it carries: stops at once with "invalid embedded
// update key" (exit status 1) unless the key decodes to 32 bytes; then secures the data folders,
// opens the helper log, and runs as a service or from the console. The exit status.
int helperProgram(std::string_view releaseKey);

// Sends every later log line to the file at path, kept open and, before a write once it is
// larger than maxHelperLogSize, renamed to previousHelperLog (replacing the one before) and
// begun afresh; sets truncateHelperLog. False (and nothing changed) when the file cannot be
// opened.
bool useHelperLog(std::string_view path);

// The one previous helper log kept beside path: path + ".1".
std::string previousHelperLog(std::string_view path);

}  // namespace qox::helper
