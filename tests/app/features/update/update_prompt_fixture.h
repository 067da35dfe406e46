#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "app/state/app_update.h"
#include "app/state/ios_account.h"
#include "app/update/update_flow.h"
#include "core/update/platform_release.h"
#include "tests/app/ui_kit/screen_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qox::app::testing {

// An account that is signed in and owes no legal step: the router stays on the home page.
class SignedInAccount final : public AccountStateSource {
 public:
  SignedInAccount();
  const State<IosAccountState>& state() const override { return _state; }
  QCoro::Task<> refresh() override { co_return; }
  QCoro::Task<> checkDeletion() override { co_return; }

 private:
  State<IosAccountState> _state;
};

// The update views over a container whose router shows home, with nothing downloaded on its
// own, the plain preferences in a temporary folder and the download folder there too. Releases
// point at a loopback port nobody listens on, so a download fails at once.
class UpdatePromptTest : public ScreenTest {
 protected:
  UpdatePromptTest();

  // Version "1.4.<build - 2080>".
  static core::PlatformRelease release(std::int64_t build);
  // The update check reports the build (required: the running build is below the minimum).
  void publishRelease(std::int64_t build, bool required = false);
  // The flow as if its download had come this far.
  void setFlow(UpdatePhase phase, double progress = 0, std::int64_t build = 2080);
  void startupReady();

  qox::testing::TempDir temp;
  qox::testing::ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};
};

}  // namespace qox::app::testing
