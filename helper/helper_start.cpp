#include "helper/helper_start.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "helper/caller_identity.h"
#include "helper/caller_path.h"
#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "helper/helper_paths.h"
#include "helper/memory_release.h"
#include "helper/release_verify.h"
#include "helper/serve.h"
#include "helper/service_host.h"

namespace qox::helper {

LogTruncator truncateHelperLog;

HelperParts::~HelperParts() {
  if (listener) listener->Close();
  if (serving.joinable()) serving.join();
}

std::string dataRoot() { return defaultDataRoot(); }

std::string installedAppFor(std::string_view exe) { return expectedAppPath(parentOf(exe)); }

std::string previousHelperLog(std::string_view path) { return std::string(path) + ".1"; }

bool useHelperLog(std::string_view path) {
  struct Log {
    explicit Log(std::string previousPath) : previous(std::move(previousPath)) {}
    std::mutex mu;  // the sink (which the log's own lock serialises) against forget
    ProtectedFile file;
    const std::string previous;
  };
  auto log = std::make_shared<Log>(previousHelperLog(path));
  if (ProtectedFile::openLog(path, trustedDirOwners(), log->file)) return false;
  // Bounded with its history kept: past the limit before a write it becomes the previous log
  // (replacing the one before) and a fresh one is begun; only where that cannot be done is it
  // emptied. Lines that cannot be written are lost: there is nowhere left to tell.
  setLogSink([log](std::string_view line) {
    const std::lock_guard lock(log->mu);
    std::uint64_t size = 0;
    if (!log->file.size(size) && size > maxHelperLogSize &&
        log->file.rotate(log->previous, trustedDirOwners())) {
      std::uint64_t now = 0;
      if (!log->file.size(now) && now > maxHelperLogSize) (void)log->file.truncate();
    }
    (void)log->file.write(line);
  });
  truncateHelperLog = [log]() -> DirError {
    const std::lock_guard lock(log->mu);
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(log->previous), error);
    if (error) return "remove " + log->previous + ": " + error.message();
    return log->file.truncate();
  };
  return true;
}

int helperProgram(std::string_view releaseKey) {
  tuneAllocator();
  // The built-in key is checked before anything else happens: nothing is created or opened.
  UpdateKeys keys;
  if (!updateKeysFrom(releaseKey, keys)) {
    logLine("invalid embedded update key");
    return 1;
  }
  // Releases are checked with the key this program carries.
  useUpdateKeys(std::move(keys));
  // Until the helper log is open, lines go to standard error.
  const std::string root = dataRoot();
  if (DirError error = secureDefaultDataDirs(root)) {
    logLine("data dirs: " + *error);
  } else {
    useHelperLog(joinPath(joinPath(root, "logs"), "helper.log"));
  }
  bool service = false;
  if (PipeError error = runningAsService(service)) {
    logLine("detect service: " + *error);
    return 1;
  }
  return service ? runService() : runConsole();
}

PipeError startHelper(std::unique_ptr<HelperParts>& out) {
  std::string exe;
  if (PipeError error = ownExecutable(exe)) return error;
  const std::string root = dataRoot();
  if (DirError error = secureDefaultDataDirs(root)) return error;
  installedAppPath = installedAppFor(exe);

  auto parts = std::make_unique<HelperParts>();
  const std::string logs = joinPath(root, "logs");
  parts->engine =
      std::make_unique<ProcessRunner>(joinPath(parentOf(exe), engineProgramName()),
                                      joinPath(root, "configs"), joinPath(logs, "sing-box.log"));
  if (truncateHelperLog) parts->engine->setTruncateHelperLog(truncateHelperLog);
  parts->runner = std::make_unique<ConfinedRunner>(*parts->engine);
  const std::string name = pipeName();
  if (PipeError error = pipeListener::listenPipe(name, parts->listener)) return error;
  // Said before the first caller is served, so the log never shows a request ahead of it.
  logLine("qox-helper listening on " + name);
  parts->serving = std::thread([listener = parts->listener.get(), engine = parts->runner.get()] {
    // It ends only when the listener is closed, quietly.
    serve(*listener, *engine);
  });
  out = std::move(parts);
  return std::nullopt;
}

}  // namespace qox::helper
