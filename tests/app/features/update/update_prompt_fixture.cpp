#include "tests/app/features/update/update_prompt_fixture.h"

#include <QHostAddress>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "app/feature_records/feature_entries.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {

SilentReleaseHost::SilentReleaseHost() {
  if (!_server.listen(QHostAddress::LocalHost)) {
    throw std::runtime_error("the release host cannot listen on loopback");
  }
  QObject::connect(&_server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) _held.push_back(socket);
  });
}

void SilentReleaseHost::dropConnections() {
  // A connection is dropped once the client has spoken on it: a reset that meets a connection
  // the client is still completing can be lost under Wine, and the download would then wait for
  // a timer the fake scheduler never fires.
  std::vector<QTcpSocket*> quiet;
  for (QTcpSocket* socket : _held) {
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
      quiet.push_back(socket);
      continue;
    }
    socket->abort();
    socket->deleteLater();
  }
  _held = std::move(quiet);
}

UpdatePromptTest::UpdatePromptTest() {
  BuildFlags flags;
  flags.iosAccountEnabled = true;
  flags.updateAutoDownload = false;
  flags.updateBlocksConnect = false;
  flags.storeBuild = false;
  flags.android = false;
  buildFlags = flags;
  accountState = std::make_shared<SignedInAccount>();
  preferencesFile = std::make_shared<PlainKeyValueFile>(temp.path() / "prefs");
}

core::PlatformRelease UpdatePromptTest::release(std::int64_t build) const {
  return core::PlatformRelease{
      .version = "1.4." + std::to_string(build - 2080),
      .build = build,
      .size = 1000,
      .sha256 = std::string(64, '0'),
      .urls = {QUrl(
          QStringLiteral("https://127.0.0.1:%1/qox-%2.exe").arg(releaseHost.port()).arg(build))},
  };
}

void UpdatePromptTest::publishRelease(std::int64_t build, bool required) {
  appUpdateProvider(ref()).set(std::make_shared<const AppUpdate>(
      AppUpdate{.release = release(build), .required = required}));
}

void UpdatePromptTest::setFlow(UpdatePhase phase, double progress, std::int64_t build) {
  updateFlowProvider(ref()).state().set(UpdateFlow{phase, release(build), progress, {}});
}

void UpdatePromptTest::startupReady() {
  startupProvider(ref()).state().set(StartupState(StartupPhase::ready));
}

bool UpdatePromptTest::downloadFails() {
  // A connection still on its way in is taken on a later turn: drop again until the flow fails.
  return qox::testing::runUntil(
      [this] {
        releaseHost.dropConnections();
        return updateFlowProvider(ref()).flow().phase == UpdatePhase::failed;
      },
      std::chrono::seconds(10), &scheduler);
}

}  // namespace qox::app::testing
