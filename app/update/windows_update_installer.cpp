/*
 * Asks the updater to install the file and, once it has agreed, starts the relaunch command; each
 * way out is reported as an InstallResult.
 */
#include "app/update/windows_update_installer.h"

#include <exception>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::app {

WindowsUpdateInstaller::WindowsUpdateInstaller(core::WindowsUpdater updater,
                                               StartProcess startProcess, std::string executable)
    : _updater(std::move(updater)),
      _startProcess(std::move(startProcess)),
      _executable(std::move(executable)) {}

std::string WindowsUpdateInstaller::helperPath(const std::filesystem::path& file) {
  // In C++20 u8string() yields char8_t, so the UTF-8 bytes are copied one by one into a plain
  // string.
  const std::u8string text = std::filesystem::absolute(file).u8string();
  std::string path(text.begin(), text.end());
#ifdef _WIN32
  path = windowsPath(std::move(path));
#endif
  return path;
}

QCoro::Task<InstallResult> WindowsUpdateInstaller::install(std::filesystem::path file,
                                                           nlohmann::ordered_json envelope) {
  if (!envelope.is_object()) co_return InstallResult{InstallOutcome::failed, kNotAnObject};
  auto asking = _updater.install(std::move(envelope), helperPath(file));
  const core::WindowsUpdateReply reply = co_await asking;
  // A refusal ends here, before the relaunch command is started, so the app goes on running.
  if (!reply.ok) co_return InstallResult{InstallOutcome::failed, reply.message};
  std::exception_ptr failure;
  try {
    auto starting = _startProcess(relaunchCommandFor(_executable));
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  // The installer already runs at this point, so a failed relaunch still counts as started and the
  // app must end; the reason travels in the message.
  if (failure) {
    co_return InstallResult{InstallOutcome::started,
                            kRelaunchUnavailable + core::errorText(failure)};
  }
  co_return InstallResult{InstallOutcome::started, ""};
}

}  // namespace qox::app
