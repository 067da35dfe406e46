#include "tests/app/features/update/update_prompt_fixture.h"

#include "app/state/startup_notifier.h"
#include "app/update/update_flow_notifier.h"

namespace qox::app::testing {

SignedInAccount::SignedInAccount()
    : _state(IosAccountState{.access = IosAccess{.email = "ana@example.org",
                                                 .key = "key",
                                                 .daysLeft = 30,
                                                 .status = "active",
                                                 .legalRequired = false}}) {}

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

core::PlatformRelease UpdatePromptTest::release(std::int64_t build) {
  return core::PlatformRelease{
      .version = "1.4." + std::to_string(build - 2080),
      .build = build,
      .size = 1000,
      .sha256 = std::string(64, '0'),
      .urls = {QUrl(QStringLiteral("https://127.0.0.1:9/qox-%1.exe").arg(build))},
  };
}

void UpdatePromptTest::publishRelease(std::int64_t build, bool required) {
  ref().appUpdateProvider().set(
      std::make_shared<const AppUpdate>(AppUpdate{.release = release(build), .required = required}));
}

void UpdatePromptTest::setFlow(UpdatePhase phase, double progress, std::int64_t build) {
  ref().updateFlowProvider().state().set(UpdateFlow{phase, release(build), progress, {}});
}

void UpdatePromptTest::startupReady() {
  ref().startupProvider().state().set(StartupState(StartupPhase::ready));
}

}  // namespace qox::app::testing
