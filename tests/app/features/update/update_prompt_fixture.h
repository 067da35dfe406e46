#pragma once

#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/feature_records/app_update.h"
#include "app/feature_records/ios_account.h"
#include "app/update/update_flow.h"
#include "core/update/platform_release.h"
#include "tests/app/ui_kit/screen_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qox::app::testing {

// A release host on loopback that takes connections and never answers: a download from it stays
// in progress until the test drops what it holds, and then fails.
class SilentReleaseHost {
 public:
  SilentReleaseHost();
  std::uint16_t port() const { return _server.serverPort(); }
  // Closes every connection taken so far on which the client has spoken; the host keeps
  // listening.
  void dropConnections();

 private:
  QTcpServer _server;
  std::vector<QTcpSocket*> _held;
};

// The update views over a container whose router shows home, with nothing downloaded on its
// own, the plain preferences in a temporary folder and the download folder there too. Releases
// point at the silent host: a download runs until the test lets it fail (downloadFails).
class UpdatePromptTest : public ScreenTest {
 protected:
  UpdatePromptTest();

  // Version "1.4.<build - 2080>", downloaded from the silent host.
  core::PlatformRelease release(std::int64_t build) const;
  // The update check reports the build (required: the running build is below the minimum).
  void publishRelease(std::int64_t build, bool required = false);
  // The flow as if its download had come this far.
  void setFlow(UpdatePhase phase, double progress = 0, std::int64_t build = 2080);
  void startupReady();
  // Drops the host's connections until the flow reports the failed download (false after 10 s).
  bool downloadFails();

  SilentReleaseHost releaseHost;

  qox::testing::TempDir temp;
  // Downloads go to the test's own folder: the cache on Linux, the temporary folder on Windows.
  qox::testing::ScopedEnv cache{"XDG_CACHE_HOME", temp.path()};
  qox::testing::ScopedEnv tmp{"TMP", temp.path()};
};

}  // namespace qox::app::testing
