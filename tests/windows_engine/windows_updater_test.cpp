// The app's update request over a scripted helper socket: the request line, and how every kind
// of answer becomes the reply the installer reads.
#include "windows_engine/windows_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/windows_engine/drive.h"
#include "tests/windows_engine/scripted_helper_socket.h"
#include "windows_engine/helper_unavailable.h"
#include "windows_engine/pipe_helper_transport.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::driveWithIo;

// Runs install() through a real PipeHelperTransport to a Unix socket in the test's temporary
// folder, so request encoding and reply decoding are checked together. A test that wants an answer
// opens the scripted socket and scripts it before driving the call. The transport and driveWithIo
// share one fake scheduler.
class WindowsUpdaterTest : public testing::TempDirTest {
 protected:
  std::string socketPath() const { return (temp.path() / "helper.sock").string(); }
  // The endpoint carries this process's own uid, because the test itself creates the socket.
  WindowsUpdater updater() {
    return WindowsUpdater(std::make_shared<PipeHelperTransport>(
        scheduler, HelperEndpoint{socketPath(), static_cast<std::uint32_t>(::getuid())}));
  }

  testing::FakeScheduler scheduler;
};

TEST_F(WindowsUpdaterTest, SendsTheDocumentAsTheCatalogHoldsItAndThePath) {
  testing::ScriptedHelperSocket helper(socketPath());
  helper.script({"{\"ok\":true}\n"});
  Json envelope = Json::object();
  envelope["payload"] = "e30";
  envelope["kid"] = "guf-ywwnzs-6378-91";
  envelope["sig"] = "AAAA";
  // With "z" before "a", a sorting JSON type would send {"a":2,"z":1} and fail the comparison
  // below.
  envelope["note"] = {{"z", 1}, {"a", 2}};
  const WindowsUpdateReply reply = driveWithIo(
      updater().install(envelope, R"(C:\Users\u\Temp\qox-update\QOX-setup.exe)"), scheduler);
  EXPECT_EQ(reply, (WindowsUpdateReply{true, ""}));
  // Stops the test here if no line arrived, since the next check indexes the first one.
  ASSERT_EQ(helper.lines().size(), 1u);
  // Compared as text, so key order and escaping count: each backslash in the path is doubled on
  // the wire.
  EXPECT_EQ(helper.lines()[0],
            R"({"op":"update","envelope":{"payload":"e30","kid":"guf-ywwnzs-6378-91","sig":"AAAA",)"
            R"("note":{"z":1,"a":2}},"path":"C:\\Users\\u\\Temp\\qox-update\\QOX-setup.exe"})");
}

TEST_F(WindowsUpdaterTest, EveryAnswerBecomesAReply) {
  struct Case {
    std::vector<std::string> chunks;
    WindowsUpdateReply reply;
  };
  const std::string refused = WindowsUpdater::kRefused;
  // A missing, empty or non-string error falls back to kRefused, and the string "true" does not
  // count as success. An array parses as JSON but is still malformed, as a reply must be an
  // object.
  const Case cases[] = {
      {{"{\"ok\":true,\"error\":\"ignored\"}\n"}, {true, ""}},
      {{"{\"ok\":false,\"error\":\"update refused: bad release signature\"}\n"},
       {false, "update refused: bad release signature"}},
      {{"{\"ok\":false,\"error\":\"unknown op\"}\n"}, {false, "unknown op"}},
      {{"{\"ok\":false}\n"}, {false, refused}},
      {{"{\"ok\":false,\"error\":\"\"}\n"}, {false, refused}},
      {{"{\"ok\":\"true\"}\n"}, {false, refused}},
      {{"{\"ok\":false,\"error\":5}\n"}, {false, refused}},
      {{"[\"ok\"]\n"}, {false, HelperUnavailable::kMalformed}},
      {{"not json\n"}, {false, HelperUnavailable::kMalformed}},
      {{}, {false, HelperUnavailable::kNoReply}},
  };
  testing::ScriptedHelperSocket helper(socketPath());
  for (const auto& c : cases) {
    helper.script(c.chunks);
    EXPECT_EQ(driveWithIo(updater().install(Json::object(), "/x"), scheduler), c.reply)
        << (c.chunks.empty() ? "(nothing)" : c.chunks[0]);
  }
}

// Nothing listens at socketPath() here, so the failed connection must come back as a reply, not an
// exception.
TEST_F(WindowsUpdaterTest, NoHelperIsAReplyToo) {
  EXPECT_EQ(driveWithIo(updater().install(Json::object(), "/x"), scheduler),
            (WindowsUpdateReply{false, HelperUnavailable::kNotRunning}));
}

}  // namespace
}  // namespace qox::core
