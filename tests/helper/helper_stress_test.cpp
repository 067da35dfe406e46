// Many clients at once against the real qox-helper program: a fixed count on loopback, each
// with a mix of good and malformed lines; the run ends by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/helper/helper_harness.h"
#include "tests/helper/helper_replies.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

const std::string badRequest = R"({"ok":false,"running":false,"pid":0,"error":"bad request"})"
                               "\n";
const std::string unknownOp = R"({"ok":false,"running":false,"pid":0,"error":"unknown op"})"
                              "\n";

class HelperStressTest : public qox::testing::TempDirTest {};

TEST_F(HelperStressTest, TwoHundredClientsAtOnceEachGetTheirExactReplies) {
  qox::testing::HelperHarness helper(
      temp.path(),
      {::qox::testing::inBuild(QOX_HELPER_PROGRAM), ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
       ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)});
  ASSERT_TRUE(helper.start()) << helper.standardError();
  ASSERT_EQ(helper.exchange("{\"op\":\"status\"}\n"), idleStatusReply());
  // Taken while the helper may still be closing that connection: no more than this afterwards.
  const std::size_t descriptors = helper.descriptorCount();

  struct Line {
    std::string text;
    std::string reply;
  };
  const std::vector<Line> mix = {
      {"{\"op\":\"status\"}\n", idleStatusReply()},
      {"{\"op\":\"status\"\n", badRequest},
      {"null\n", unknownOp},
      {"{\"OP\":\"status\",\"x\":[1,{\"y\":null}]}\r\n", idleStatusReply()},
      {"\n", badRequest},
      {"{\"op\":7}\n", badRequest},
      {"{\"op\":\"Status\"}\n", unknownOp},
      {"\xc3\x28 garbage\n", badRequest},
  };
  constexpr int clients = 200;
  std::latch ready(clients);
  std::mutex mu;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      std::string request;
      std::string expected;
      for (std::size_t n = 0; n < mix.size() + static_cast<std::size_t>(i % 5); ++n) {
        const Line& line = mix[(static_cast<std::size_t>(i) + n) % mix.size()];
        request += line.text;
        expected += line.reply;
      }
      // Every tenth client ends with a line over the limit: no reply to it, the rest stands.
      if (i % 10 == 0) request += std::string(70000, ' ') + "\n{\"op\":\"status\"}\n";
      ready.arrive_and_wait();
      const std::string reply = helper.exchange(request);
      if (reply != expected) {
        const std::lock_guard lock(mu);
        wrong.push_back("client " + std::to_string(i) + " got: " + reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " clients got wrong replies, first "
                             << (wrong.empty() ? std::string() : wrong.front());

  EXPECT_EQ(helper.exchange("{\"op\":\"status\"}\n"), idleStatusReply())
      << "the helper goes on serving";
  EXPECT_TRUE(qox::testing::eventually([&] { return helper.descriptorCount() <= descriptors; }))
      << helper.descriptorCount() << " descriptors, " << descriptors << " before";
  EXPECT_EQ(helper.stop(), 0);
}

}  // namespace
}  // namespace qox::helper
