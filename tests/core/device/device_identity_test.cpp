#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/device/device_identity.h"

namespace qox::core {
namespace {

TEST(DeviceIdentityTest, GeneratesDistinctVersionFourIds) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = generateDeviceId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DeviceIdentityTest, SendsTheIdAndTheSystemAsTwoHeadersInOrder) {
  const DeviceIdentity identity("0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b", "windows");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(identity.headers(), (Headers{{"X-HWID", "0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                                         {"X-Device-OS", "windows"}}));
}

}  // namespace
}  // namespace qox::core
