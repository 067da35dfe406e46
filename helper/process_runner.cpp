#include <filesystem>
#include <system_error>
#include <utility>

#include "helper/config_check.h"
#include "helper/helper_log.h"
#include "helper/helper_text.h"
#include "helper/process_runner.h"

namespace qox::helper {

namespace {

std::string errorText(const std::error_code& error) {
  std::string text = error.message();
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  }
  return text;
}

constexpr int removeTries = 3;

}  // namespace

ProcessRunner::ProcessRunner(std::string binPath, std::string configDir, std::string logPath,
                             RunnerTimes times)
    : _binPath(std::move(binPath)),
      _configDir(std::move(configDir)),
      _logPath(std::move(logPath)),
      _times(times) {
  if (auto error = removeWithRetry(copyPath(), removeTries, _times.removePause)) {
    logLine("stale config copy not removed: " + *error);
  }
}

ProcessRunner::~ProcessRunner() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(_mu);
    child = _current;
  }
  if (child) child->process.kill();
  for (auto& started : _started) {
    if (started->waiter.joinable()) started->waiter.join();
  }
}

std::string ProcessRunner::copyPath() const {
  return (std::filesystem::path(_configDir) / "config.json").string();
}

void ProcessRunner::setTruncateHelperLog(LogTruncator truncate) {
  std::lock_guard lock(_mu);
  _truncateHelperLog = std::move(truncate);
}

RunnerStatus ProcessRunner::Running() {
  std::lock_guard lock(_mu);
  if (_current) return {true, _current->process.pid(), "", _current->owner};
  return {false, 0, _lastError, ""};
}

DirError ProcessRunner::Start(std::string_view configPath, std::string_view selected,
                              const ClientFileReader& readClientFile, std::string owner) {
  // Starts read and check one at a time, as before, so that many clients cannot hold many large
  // files at once; but outside _mu, so that a status request does not wait for the check of a
  // large file.
  std::lock_guard checking(_checking);
  {
    std::lock_guard lock(_mu);
    if (_current) return "already running";
  }
  std::string bytes;
  if (auto error = readChecked(configPath, readClientFile, bytes)) return error;
  std::lock_guard lock(_mu);
  if (_current) return "already running";
  joinFinishedWaiters();
  if (auto error = writeCopy(bytes)) return error;
  ProtectedFile log;
  if (auto error = openLog(_logPath, log)) return error;
  auto child = std::make_shared<Child>();
  child->owner = std::move(owner);
  const EngineCommand command{_binPath, {"run", "-c", copyPath()}, _configDir, log.descriptor()};
  // A failure closes the log with its handle; the copy stays until the next construction,
  // start or forget.
  if (auto error = EngineProcess::start(command, child->process)) return error;
  const int pid = child->process.pid();
  try {
    child->waiter = std::thread(&ProcessRunner::wait, this, child, std::move(log));
  } catch (const std::system_error& error) {
    child->process.kill();
    child->process.wait();
    return std::string("start sing-box: ") + error.what();
  }
  logLine("started sing-box pid " + std::to_string(pid) + ", selected " + quotedCut(selected, 256));
  _current = child;
  _lastError.clear();
  _started.push_back(std::move(child));
  return std::nullopt;
}

void ProcessRunner::wait(std::shared_ptr<Child> child, ProtectedFile log) {
  const ExitResult result = child->process.wait();
  log = ProtectedFile();
  if (auto error = removeWithRetry(copyPath(), removeTries, _times.removePause)) {
    logLine("config copy not removed: " + *error);
  }
  std::lock_guard lock(_mu);
  if (_current == child) {
    _current.reset();
    if (result) _lastError = *result;
  }
  child->exited = true;
  _exitedCv.notify_all();
}

void ProcessRunner::joinFinishedWaiters() {
  // Under _mu: an exited child's waiter has nothing left to do but return.
  std::erase_if(_started, [](const std::shared_ptr<Child>& child) {
    if (!child->exited) return false;
    if (child->waiter.joinable()) child->waiter.join();
    return true;
  });
}

DirError ProcessRunner::Stop(const EngineRequester& requester) {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(_mu);
    child = _current;
  }
  if (!child) return std::nullopt;
  // Decided on the engine that is killed below, not on one that ran when the request came.
  if (!requester.anyEngine && child->owner != requester.user) {
    return std::string(belongsToAnotherUser);
  }
  const auto exited = [&] { return child->exited; };
  child->process.kill();
  std::unique_lock lock(_mu);
  if (!_exitedCv.wait_for(lock, _times.killWait, exited)) return "sing-box did not exit";
  // The waiter recorded the exit the stop caused; a stopped engine reports no error.
  _lastError.clear();
  return std::nullopt;
}

DirError ProcessRunner::Forget(const EngineRequester& requester) {
  if (auto error = Stop(requester)) return error;
  std::lock_guard lock(_mu);
  if (_current) return "a tunnel was started during forget";
  for (const std::string& path : {copyPath(), _logPath}) {
    if (auto error = removeWithRetry(path, removeTries, _times.removePause)) {
      return "forget: " + *error;
    }
  }
  if (_truncateHelperLog) {
    if (auto error = _truncateHelperLog()) logLine("forget: helper log not emptied: " + *error);
  }
  _lastError.clear();
  return std::nullopt;
}

DirError ProcessRunner::copyConfig(std::string_view configPath,
                                   const ClientFileReader& readClientFile) {
  std::string bytes;
  if (auto error = readChecked(configPath, readClientFile, bytes)) return error;
  return writeCopy(bytes);
}

DirError ProcessRunner::readChecked(std::string_view configPath,
                                    const ClientFileReader& readClientFile, std::string& bytes) {
  if (auto error = readClientFile(configPath, bytes)) return error;
  return checkConfig(bytes);
}

DirError ProcessRunner::writeCopy(std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(_configDir, error);
  if (error) return "create config dir: " + errorText(error);
  // Whatever has the name (a file or a planted link) is deleted, never followed.
  ProtectedFile copy;
  if (auto failure = ProtectedFile::createFresh(copyPath(), copy))
    return "copy config: " + *failure;
  if (auto failure = copy.write(bytes)) return "copy config: " + *failure;
  return std::nullopt;
}

DirError ProcessRunner::openLog(std::string_view path, ProtectedFile& file) {
  const std::filesystem::path logPath(path);
  std::error_code error;
  std::filesystem::create_directories(logPath.parent_path(), error);
  if (error) return "create log dir: " + errorText(error);
  // Opened first, without following links and only as a lone regular file the helper owns,
  // so the truncation below reaches the file that was checked.
  ProtectedFile opened;
  if (auto failure = ProtectedFile::openLog(path, trustedDirOwners(), opened)) {
    return "open log: " + *failure;
  }
  const std::uintmax_t size = std::filesystem::file_size(logPath, error);
  if (!error && size > maxLogSize) {
    if (auto failure = opened.truncate()) return "truncate log: " + *failure;
  }
  file = std::move(opened);
  return std::nullopt;
}

DirError ProcessRunner::removeWithRetry(std::string_view path, int tries,
                                        std::chrono::milliseconds pause) {
  for (;;) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(path), error);
    if (!error || error == std::errc::no_such_file_or_directory) return std::nullopt;
    if (tries <= 1) return "remove " + std::string(path) + ": " + errorText(error);
    std::this_thread::sleep_for(pause);
    --tries;
  }
}

}  // namespace qox::helper
