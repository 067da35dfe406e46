#pragma once

#include <functional>
#include <string>

#include "app/update/relaunch_command.h"
#include "app/update/update_installer.h"
#include "windows_engine/windows_updater.h"

namespace qox::app {

// The desktop's installer: the privileged helper checks the release document and the file
// again and starts the installer (the app has no rights to do it); once it has, the app starts
// the relaunch script and is ended by the update flow.
class WindowsUpdateInstaller final : public UpdateInstaller {
 public:
  static constexpr const char* kNotAnObject = "the release document is not a JSON object";
  static constexpr const char* kRelaunchUnavailable = "relaunch unavailable: ";

  // Starts a process and completes once it runs; throws when it cannot.
  using StartProcess = std::function<QCoro::Task<>(RelaunchCommand)>;

  // `executable` is the resolved path of the running program (the runner that hosts the app).
  WindowsUpdateInstaller(core::WindowsUpdater updater, StartProcess startProcess,
                         std::string executable);

  // failed: the document is not an object (nothing is sent), or the helper did not start the
  // installer. started: it did; with a message when the relaunch could not be started.
  QCoro::Task<InstallResult> install(std::filesystem::path file,
                                     nlohmann::ordered_json envelope) override;
  bool canInstall() const override { return true; }

  // The file's path as the helper takes it: absolute, and on Windows with "\" only.
  static std::string helperPath(const std::filesystem::path& file);

 private:
  core::WindowsUpdater _updater;
  StartProcess _startProcess;
  std::string _executable;
};

}  // namespace qox::app
