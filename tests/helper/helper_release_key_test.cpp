// The helper refuses to start when the release key it was built with is malformed, before it
// creates or opens anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

TEST(HelperReleaseKeyTest, AMalformedBuiltInKeyStopsTheProgramAtOnce) {
  const qox::testing::TempDir temp;
  qox::testing::HelperHarness helper(
      temp.path(),
      {::qox::testing::inBuild(QOX_BAD_KEY_HELPER), ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
       ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)});
  EXPECT_FALSE(helper.start());
  ASSERT_TRUE(helper.exited());
  EXPECT_EQ(*helper.exited(), 1);
  const std::regex line(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                        R"(invalid embedded update key\n$)");
  const std::string errors = helper.standardError();
  EXPECT_TRUE(std::regex_match(errors, line)) << errors;
  EXPECT_TRUE(fs::is_empty(helper.state())) << "no data folder and no helper log";
  EXPECT_TRUE(fs::is_empty(helper.run())) << "no socket";
}

}  // namespace
}  // namespace qox::helper
