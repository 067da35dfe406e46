/*
 * Checks three helpers that settle the control API's port and secret: one reads or adds the
 * clash_api block of a configuration, one picks a local port, one makes a secret. The block is
 * tested through a table of JSON texts run by one parameterized body, which counts the calls to
 * its secret callback. The port test holds real loopback sockets, and the secret test draws many
 * samples and judges them together.
 */
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <set>

#include "core/runtime/format_error.h"
#include "windows_engine/clash_api_settings.h"
#include "windows_engine/control_port.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

struct ResolveCase {
  const char* name;
  const char* configuration;
  // The configuration handed on, the port and the secret.
  const char* resolved;
  int port;
  // Also tells which path a case takes: "fresh" is what the test's callback returns, so a case
  // that keeps its own block must use another secret.
  const char* secret;
};

class ResolveClashApiTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveClashApiTest, KeepsAUsableBlockAndOtherwiseAddsOne) {
  const ResolveCase& c = GetParam();
  const Json configuration = Json::parse(c.configuration);
  const Json before = configuration;
  int calls = 0;
  const auto resolved = resolveClashApi(configuration, [&] {
    ++calls;
    return std::string("fresh");
  });
  // Both sides are dumped from ordered JSON, so key order counts while spacing in the case text
  // does not: in NoExperimentalGetsOneLast the new block must come after "route".
  EXPECT_EQ(resolved.configuration.dump(), Json::parse(c.resolved).dump());
  EXPECT_EQ(resolved.port, c.port);
  EXPECT_EQ(resolved.secret, c.secret);
  EXPECT_EQ(calls, std::string(c.secret) == "fresh" ? 1 : 0) << "asked only when one is added";
  EXPECT_EQ(configuration.dump(), before.dump()) << "the input is never changed";
}

// A block with one unusable part is replaced whole, not patched:
// NumericSecretIsReplacedOthersSurvive starts with port 9091 and ends with 9090 and a fresh
// secret, while cache_file and z keep their places. An empty secret is still a string, so it is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveClashApiTest,
    ::testing::Values(
        ResolveCase{
            "Loopback",
            R"({"a":1,"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s"}}})",
            R"({"a":1,"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s"}}})",
            9090, "s"},
        ResolveCase{
            "Ipv6PortAfterTheLastColon",
            R"({"experimental":{"clash_api":{"external_controller":"[::1]:19090","secret":""}}})",
            R"({"experimental":{"clash_api":{"external_controller":"[::1]:19090","secret":""}}})",
            19090, ""},
        ResolveCase{
            "NoPortIsReplaced",
            R"({"experimental":{"clash_api":{"external_controller":"localhost","secret":"s"}},"b":2})",
            R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"fresh"}},"b":2})",
            9090, "fresh"},
        ResolveCase{
            "NumericSecretIsReplacedOthersSurvive",
            R"({"experimental":{"cache_file":{"enabled":true},"clash_api":{"external_controller":"127.0.0.1:9091","secret":7},"z":0}})",
            R"({"experimental":{"cache_file":{"enabled":true},"clash_api":{"external_controller":"127.0.0.1:9090","secret":"fresh"},"z":0}})",
            9090, "fresh"},
        ResolveCase{
            "NoExperimentalGetsOneLast", R"({"log":{},"route":{}})",
            R"({"log":{},"route":{},"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"fresh"}}})",
            9090, "fresh"},
        ResolveCase{
            "ExperimentalWithoutApi", R"({"experimental":{"cache_file":{}},"x":1})",
            R"({"experimental":{"cache_file":{},"clash_api":{"external_controller":"127.0.0.1:9090","secret":"fresh"}},"x":1})",
            9090, "fresh"},
        ResolveCase{
            "PortNotAnInteger",
            R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:90x","secret":"s"}}})",
            R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"fresh"}}})",
            9090, "fresh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveClashApiFailureTest, ExperimentalThatIsNoObjectIsAnError) {
  for (const char* text : {R"({"experimental":[]})", R"({"experimental":"x"})", R"([1])"}) {
    EXPECT_THROW(resolveClashApi(Json::parse(text), [] { return std::string("s"); }), FormatError)
        << text;
  }
  // The reader alone gives a false value for such a configuration instead of throwing.
  EXPECT_FALSE(_readClashApi(Json::parse(R"({"experimental":[]})")));
}

TEST(ChooseControlPortTest, KeepsAFreePortAndMovesOffOneAnotherProgramHolds) {
  QTcpServer held;
  // Port 0 lets the system pick a free port, so no fixed number has to be available.
  ASSERT_TRUE(held.listen(QHostAddress::LocalHost, 0));
  const int taken = held.serverPort();
  const int moved = chooseControlPort(taken);
  EXPECT_NE(moved, taken);
  QTcpServer there;
  EXPECT_TRUE(there.listen(QHostAddress::LocalHost, static_cast<quint16>(moved)))
      << "the port it gives is free";
  there.close();
  // The port must be released before the last call, which expects the same number back.
  held.close();
  EXPECT_EQ(chooseControlPort(taken), taken) << "free again";
}

TEST(RandomClashSecretTest, ThirtyTwoBase64UrlCharactersFreshEachTime) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 64; ++i) {
    const std::string secret = randomClashSecret();
    ASSERT_EQ(secret.size(), 32u);
    for (const char c : secret) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << secret;
      used.insert(c);
    }
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 64u);
  // 64 secrets of 32 characters are 2048 draws, about 32 for each of the 64 characters. Up to
  // three may still be missing, which leaves room for chance.
  EXPECT_GT(used.size(), 60u) << "the whole alphabet is drawn from";
}

}  // namespace
}  // namespace qox::core
