#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/data_dirs.h"
#include "helper/engine_process.h"
#include "helper/protected_file.h"

// The helper runs at most one engine: the sing-box program beside its own executable, on a
// checked copy of the configuration the app wrote (configDir/config.json), its output appended
// to the engine log. The runner starts it, watches it, stops it, reports whether it runs and
// how it last ended, and clears its traces on forget. It never talks to the engine.
namespace qox::helper {

// Reads the client's configuration file on behalf of the requesting peer: resolves the path
// inside the peer's profile and reads it as a regular file the peer owns (at most 4 MiB). The
// pipe server binds the peer; its refusal texts are given unchanged.
using ClientFileReader = std::function<DirError(std::string_view configPath, std::string& bytes)>;

// Empties the helper's own log through its handle, keeping the file.
using LogTruncator = std::function<DirError()>;

struct RunnerTimes {
  // After the kill, how long until Stop gives up with "sing-box did not exit".
  std::chrono::milliseconds killWait{3000};
  // Between the tries of removing a file.
  std::chrono::milliseconds removePause{500};
};

struct RunnerStatus {
  bool running = false;
  int pid = 0;
  std::string lastError;
  std::string owner;  // the user who started the running engine (its SID), else empty
};

// Who asks for an engine operation: a calling user (by SID), or one that may act on every
// user's engine (root, an elevated caller, the helper's own service stop).
struct EngineRequester {
  std::string user;
  bool anyEngine = false;

  static EngineRequester helperItself() { return {"", true}; }
};

// The refusal of stop, forget and start for a user whose engine does not run.
inline constexpr std::string_view belongsToAnotherUser = "the tunnel belongs to another user";

class ProcessRunner {
 public:
  // Removes a stale configuration copy left by an earlier run.
  ProcessRunner(std::string binPath, std::string configDir, std::string logPath,
                RunnerTimes times = {});
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;
  // Stops a running engine and waits for every waiter.
  ~ProcessRunner();

  // Stop and Forget refuse a requester other than the running engine's owner with
  // belongsToAnotherUser, unless it may act on every engine.
  DirError Forget(const EngineRequester& requester = EngineRequester::helperItself());
  RunnerStatus Running();
  // The engine belongs to owner (a SID) while it runs.
  DirError Start(std::string_view configPath, std::string_view selected,
                 const ClientFileReader& readClientFile, std::string owner = {});
  DirError Stop(const EngineRequester& requester = EngineRequester::helperItself());

  // Set once helper.log is open; Forget runs it.
  void setTruncateHelperLog(LogTruncator truncate);

  std::string copyPath() const;

  // Reads and checks the client's file, then writes it unchanged to a fresh copyPath.
  DirError copyConfig(std::string_view configPath, const ClientFileReader& readClientFile);
  // The engine log for appending; one larger than 5 MiB is emptied first.
  static DirError openLog(std::string_view path, ProtectedFile& file);
  // Removes a file; a missing one counts as removed.
  static DirError removeWithRetry(std::string_view path, int tries,
                                  std::chrono::milliseconds pause);

  static constexpr std::uintmax_t maxLogSize = 5242880;

 private:
  struct Child {
    EngineProcess process;
    std::string owner;
    bool exited = false;  // under _mu
    std::thread waiter;
  };

  static DirError readChecked(std::string_view configPath, const ClientFileReader& readClientFile,
                              std::string& bytes);
  // Writes the checked bytes to a fresh copyPath.
  DirError writeCopy(std::string_view bytes);
  void wait(std::shared_ptr<Child> child, ProtectedFile log);
  void joinFinishedWaiters();

  const std::string _binPath;
  const std::string _configDir;
  const std::string _logPath;
  const RunnerTimes _times;

  std::mutex _checking;  // held by a start while it reads and checks the file; before _mu
  std::mutex _mu;
  std::condition_variable _exitedCv;
  std::shared_ptr<Child> _current;
  std::string _lastError;
  LogTruncator _truncateHelperLog;
  std::vector<std::shared_ptr<Child>> _started;  // every child whose waiter is not joined yet
};

}  // namespace qox::helper
