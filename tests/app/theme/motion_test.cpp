/*
 * Checks how the build's motion flag and the platform's animation setting combine into the one
 * switch that motionOn gives. A container is built from overrides holding the flag and the
 * platform source, then the state is read or listened to while the source changes. The last case
 * uses the real Linux source and no overrides.
 */
#include "app/theme/motion.h"
#include "app/container/container_entries.h"
#include "app/platform/platform_entries.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/platform/platform_animations.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using MotionTest = ScreenTest;

TEST_F(MotionTest, TheBuildFlagAndThePlatformDecideTogether) {
  // Motion is on in just one of the four combinations: flag set and platform not off.
  const struct {
    bool flag;
    bool platformOff;
    bool motion;
  } cases[] = {
      {true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flag " << c.flag << " platform off " << c.platformOff);
    animations->setOff(c.platformOff);
    Overrides overrides;
    BuildFlags flags;
    flags.motionEnabled = c.flag;
    overrides.buildFlags = flags;
    overrides.platformAnimations = animations;
    // The overrides are moved into the container, so each case builds its own.
    AppContainer container(scheduler, std::move(overrides));
    EXPECT_EQ(motionEnabledProvider(container), c.flag);
    EXPECT_EQ(platformAnimationsOffProvider(container).get(), c.platformOff);
    EXPECT_EQ(motionOn(container).get(), c.motion);
  }
}

TEST_F(MotionTest, ScreensHearWhenThePlatformChangesItsMind) {
  animations->setOff(false);
  const State<bool>& motion = motionOn(ref());
  std::vector<bool> heard;
  auto listening = motion.listen([&](bool on) { heard.push_back(on); });
  EXPECT_TRUE(motion.get());

  animations->setOff(true);
  // Repeating a value is not a change: three calls give two reports, and the starting true is not
  // reported on listening.
  animations->setOff(true);
  animations->setOff(false);
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

TEST_F(MotionTest, WithoutTheBuildFlagThePlatformChangesNothing) {
  animations->setOff(false);
  Overrides overrides;
  BuildFlags flags;
  flags.motionEnabled = false;
  overrides.buildFlags = flags;
  overrides.platformAnimations = animations;
  AppContainer container(scheduler, std::move(overrides));
  std::vector<bool> heard;
  auto listening = motionOn(container).listen([&](bool on) { heard.push_back(on); });
  // With the flag unset the result is false whatever the platform says, so neither call is a
  // change to report.
  animations->setOff(true);
  animations->setOff(false);
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(motionOn(container).get());
}

TEST_F(MotionTest, TheSystemsOwnSettingOnLinuxNeverTurnsAnimationsOff) {
  const auto system = systemPlatformAnimations();
  EXPECT_FALSE(system->animationsOff().get());
  // The build's own flag allows motion.
  AppContainer container(scheduler, Overrides{});
  EXPECT_TRUE(motionEnabledProvider(container));
  EXPECT_TRUE(motionOn(container).get());
}

}  // namespace
}  // namespace qox::app::testing
