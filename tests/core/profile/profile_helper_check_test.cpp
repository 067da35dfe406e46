#include <gtest/gtest.h>

#include <string>

#include "core/profile/profile_builder.h"
#include "helper/config_check.h"
#include "tests/core/profile/profile_fixtures.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::manifestWith;
using testing::vless;

// Every configuration the app builds must pass the helper's check, or a connect would end in
// "config rejected" for a profile the app had accepted.
TEST(ProfileHelperCheckTest, BuiltConfigurationsPassTheHelpersCheck) {
  const Nat64Prefix prefix = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  const Json selector = {{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"a", "n"}}};
  const Json rules = Json::array({{{"outbound", "n"}, {"port", 22}}});
  struct Case {
    const char* name;
    Json singbox;
    QStringList catalogCidrs;
    std::optional<Nat64Prefix> nat64;
    bool ruDirect;
  } cases[] = {
      {"one exit",
       Json{{"outbounds", Json::array({vless("a")})}, {"route", {{"final", "a"}}}},
       {"198.51.100.7/32"},
       std::nullopt,
       false},
      {"selector, rules, NAT64 and the Russian list",
       Json{{"outbounds", Json::array({selector, vless("a"), vless("n", "edge.qox.test")})},
            {"route", {{"final", "qox"}, {"rules", rules}}}},
       {},
       prefix,
       true},
  };
  for (const auto& c : cases) {
    const auto built = ProfileBuilder().build(manifestWith(c.singbox), c.catalogCidrs, "s3cr3t", {},
                                              c.nat64, c.ruDirect);
    EXPECT_EQ(helper::checkConfig(built.text()), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace qox::core
