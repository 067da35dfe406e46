// The app's side of the installer hand-off tests: the real WindowsUpdateInstaller over the
// helper's real socket, on the real Qt scheduler and event loop. The tests lay it out as
// <root>/QOX, so that the helper admits it as the app whoever runs the tests.
//
//   update_app SOCKET SERVER_UID FILE ENVELOPE_FILE [fail-relaunch|relaunch]
//
// Hands FILE and the JSON value in ENVELOPE_FILE to the installer and prints one JSON line:
//   {"outcome": name, "message": text, "relaunch": the relaunch command it was asked to start,
//    or null}
// Without a mode it starts nothing, for the program /opt/QOX/QOX. With fail-relaunch the process
// starter fails instead. With relaunch it is the installed app's: the command is started for
// this program's own path (the tests lay the program out as the app, Windows tests as QOX.exe).
#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/update/windows_update_installer.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/event_loop.h"
#include "windows_engine/pipe_helper_transport.h"

namespace {

using namespace qox;
using Json = nlohmann::ordered_json;

struct Outcome {
  bool done = false;
  app::InstallResult result;
};

QCoro::Task<> installInto(app::WindowsUpdateInstaller& installer, std::string file, Json envelope,
                          std::shared_ptr<Outcome> outcome) {
  try {
    auto installing = installer.install(file, std::move(envelope));
    outcome->result = co_await installing;
  } catch (const std::exception& e) {
    outcome->result = {app::InstallOutcome::failed, std::string("thrown: ") + e.what()};
  }
  outcome->done = true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 5) {
    std::cerr
        << "usage: update_app SOCKET SERVER_UID FILE ENVELOPE_FILE [fail-relaunch|relaunch]\n";
    return 2;
  }
  const std::string mode = argc > 5 ? argv[5] : "";
  const bool failRelaunch = mode == "fail-relaunch";
  const bool relaunchForReal = mode == "relaunch";
  std::ifstream in(argv[4], std::ios::binary);
  const Json envelope =
      Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);

  core::QtTimerScheduler scheduler;
  Json relaunch = nullptr;
  app::WindowsUpdateInstaller installer(
      core::WindowsUpdater(std::make_shared<core::PipeHelperTransport>(
          scheduler,
          core::HelperEndpoint{argv[1], static_cast<std::uint32_t>(std::stoul(argv[2]))})),
      [&](app::RelaunchCommand command) -> QCoro::Task<> {
        if (failRelaunch) throw std::runtime_error("no shell here");
        relaunch = {{"program", command.program},
                    {"arguments", command.arguments},
                    {"environment", command.environment},
                    {"workingFolder", command.workingFolder}};
        if (relaunchForReal) app::_startHidden(command);
        co_return;
      },
      relaunchForReal ? QCoreApplication::applicationFilePath().toStdString() : "/opt/QOX/QOX");
  auto outcome = std::make_shared<Outcome>();
  auto running = installInto(installer, argv[3], envelope, outcome);
  if (!testing::runUntil([&] { return outcome->done; }, std::chrono::seconds(30))) {
    outcome->result = {app::InstallOutcome::failed, "did not finish in 30 s"};
  }
  const Json answer = {{"outcome", app::installOutcomeName(outcome->result.outcome)},
                       {"message", outcome->result.message},
                       {"relaunch", relaunch}};
  std::cout << answer.dump() << "\n" << std::flush;
  return 0;
}
