#include "helper/helper_start.h"

#include <utility>

#include "helper/caller_identity.h"
#include "helper/caller_path.h"
#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "helper/helper_paths.h"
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

std::shared_ptr<ProtectedFile> useHelperLog(std::string_view path) {
  auto file = std::make_shared<ProtectedFile>();
  if (ProtectedFile::openLog(path, trustedDirOwners(), *file)) return nullptr;
  // Bounded as the engine log is: emptied when it has grown past the limit before a write.
  // Lines that cannot be written are lost: there is nowhere left to tell.
  setLogSink([file](std::string_view line) {
    std::uint64_t size = 0;
    if (!file->size(size) && size > maxHelperLogSize) (void)file->truncate();
    (void)file->write(line);
  });
  truncateHelperLog = [file] { return file->truncate(); };
  return file;
}

int helperProgram(std::string_view releaseKey) {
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
