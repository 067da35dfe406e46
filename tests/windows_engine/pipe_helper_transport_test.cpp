/*
 * Drives PipeHelperTransport over real Unix sockets while its clock is a FakeScheduler, so retry
 * delays and reply limits pass without real waiting. Tests with a server bind a
 * ScriptedHelperSocket in the temporary folder, script the next answer, push send() or
 * isInstalled() through driveWithIo and compare the decoded reply or failure text with what the
 * server recorded. The script has to be set before its request, because the server copies it as
 * soon as the request line is read. The server runs on a thread of its own, so what it notices
 * after the client has finished is awaited with runUntil.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "qox/build_settings.h"
#include "tests/support/temp_dir.h"
#include "tests/windows_engine/drive.h"
#include "tests/windows_engine/scripted_helper_socket.h"
#include "windows_engine/helper_unavailable.h"
#include "windows_engine/pipe_helper_transport.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::driveWithIo;
using testing::FakeScheduler;
using testing::ScriptedHelperSocket;

// Fake time that passes before an absent socket is given up: forty retry delays. It is taken from
// the class's own delay, so a change in the number of waits shows up here, while a change in the
// delay does not.
constexpr Duration kAllAttempts = PipeHelperTransport::kRetryDelay * 40;

class PipeHelperTransportTest : public testing::TempDirTest {
 protected:
  std::string socketPath() const { return (temp.path() / "helper.sock").string(); }
  // The scripted server lives in this same process, so its peer uid is our own and the transport's
  // uid check passes.
  HelperEndpoint ours() const { return {socketPath(), static_cast<std::uint32_t>(::getuid())}; }

  // The failure text of a request, or "no failure".
  std::string failureOf(PipeHelperTransport& transport, const Json& request) {
    // HelperUnavailable is caught first because its message() is what the tests compare. Other
    // exceptions, such as a JSON parse error, give their what() text, so both kinds can be checked
    // as a plain string.
    try {
      driveWithIo(transport.send(request), scheduler);
    } catch (const HelperUnavailable& e) {
      return e.message();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  // One clock for the transport and the driver; elapsed() adds up over all the requests of a test.
  FakeScheduler scheduler;
};

TEST_F(PipeHelperTransportTest, WritesOneLineWithKeysInOrderAndDecodesTheReply) {
  ScriptedHelperSocket helper(socketPath());
  helper.script(
      {"{\"ok\":true,\"running\":true,\"pid\":4242,\"error\":\"\",\"build\":\"2072\"}\n"});
  PipeHelperTransport transport(scheduler, ours());
  // An ordered object keeps its keys as inserted. A sorting JSON type would put config_path before
  // op and the exact comparison below would fail.
  Json request = Json::object();
  request["op"] = "start";
  request["config_path"] = "/home/u/.local/share/QOX/config.json";
  request["selected"] = "nl-ams";

  const HelperReply reply = driveWithIo(transport.send(request), scheduler);
  EXPECT_EQ(reply, (HelperReply{true, true, 4242, "", "2072"}));
  // No waiting is needed here: the server records the request before it sends the answer that
  // send() has just returned.
  ASSERT_EQ(helper.lines().size(), 1u);
  EXPECT_EQ(
      helper.lines()[0],
      R"({"op":"start","config_path":"/home/u/.local/share/QOX/config.json","selected":"nl-ams"})");
  EXPECT_EQ(helper.connections(), 1) << "an open pipe needs no second attempt";
}

TEST_F(PipeHelperTransportTest, DecodesMembersStrictlyByType) {
  struct Case {
    std::string reply;
    HelperReply decoded;
  };
  // A member of the wrong type falls back to its default instead of failing the reply. "12" is
  // text and 12.5 a fraction, so pid stays 0; 1e2 equals 100, but JSON parses it as a
  // floating-point number, so it gives 0 too.
  const Case cases[] = {
      {"{}", {}},
      {R"({"ok":"true","running":1,"pid":"12","error":3,"build":2072})", {}},
      {R"({"ok":null,"running":false,"pid":12.5})", {}},
      {R"({"pid":12,"error":"already running","x":[1]})",
       {false, false, 12, "already running", ""}},
      {R"({"pid":1e2,"ok":true})", {true, false, 0, "", ""}},
  };
  ScriptedHelperSocket helper(socketPath());
  PipeHelperTransport transport(scheduler, ours());
  for (const auto& c : cases) {
    // Replacing the script is possible even while the previous connection is being closed, as that
    // one plays from its own copy.
    helper.script({c.reply + "\n"});
    EXPECT_EQ(driveWithIo(transport.send({{"op", "status"}}), scheduler), c.decoded) << c.reply;
  }
}

TEST_F(PipeHelperTransportTest, TakesTheFirstLineWhereverItsLineFeedArrives) {
  ScriptedHelperSocket helper(socketPath());
  PipeHelperTransport transport(scheduler, ours());

  // Both lines arrive in one chunk; what follows the first line feed is dropped.
  helper.script({"{\"error\":\"one\"}\n{\"error\":\"two\"}\n"});
  EXPECT_EQ(driveWithIo(transport.send({{"op", "status"}}), scheduler).error, "one");

  // The first chunk is 20 bytes of JSON plus 5000 letters and holds no line feed, so the client
  // has to keep it and join it to the second chunk, which brings the remaining 1000.
  const std::string longText(6000, 'a');
  helper.script(
      {"{\"ok\":true,\"error\":\"" + longText.substr(0, 5000), longText.substr(5000) + "\"}\n"});
  const HelperReply split = driveWithIo(transport.send({{"op", "status"}}), scheduler);
  EXPECT_TRUE(split.ok);
  EXPECT_EQ(split.error, longText);

  // 0xC3 announces a two-byte character, but 0x28 is a plain "(" and cannot continue it. The stray
  // byte becomes U+FFFD (EF BF BD) and the bracket stays, so bad UTF-8 alters the text without
  // failing the request.
  helper.script({"{\"error\":\"bad \xC3\x28 byte\",\"build\":\"\xFF\"}\n"});
  const HelperReply lossy = driveWithIo(transport.send({{"op", "status"}}), scheduler);
  EXPECT_EQ(lossy.error, "bad \xEF\xBF\xBD( byte");
  EXPECT_EQ(lossy.build, "\xEF\xBF\xBD");
}

TEST_F(PipeHelperTransportTest, ARepliesThatCannotBeUsedFailWithTheirOwnTexts) {
  struct Case {
    std::vector<std::string> chunks;
    bool keepOpen;
    std::string failure;
  };
  // Valid JSON that is no object is malformed, while a missing line feed means no reply, even when
  // the JSON before it is complete. The 70000-byte case keeps the connection open, so only the
  // client's own limit can end it.
  const Case cases[] = {
      {{"[]\n"}, false, HelperUnavailable::kMalformed},
      {{"\"x\"\n"}, false, HelperUnavailable::kMalformed},
      {{}, false, HelperUnavailable::kNoReply},
      {{"{\"ok\":true}"}, false, HelperUnavailable::kNoReply},
      // More than 64 KiB without a line feed: the client stops reading and gives up.
      {{std::string(70000, 'x')}, true, HelperUnavailable::kNoReply},
  };
  ScriptedHelperSocket helper(socketPath());
  PipeHelperTransport transport(scheduler, ours());
  for (const auto& c : cases) {
    helper.script(c.chunks, c.keepOpen);
    EXPECT_EQ(failureOf(transport, {{"op", "status"}}), c.failure);
  }
  // This text is not JSON at all, so the parser's exception comes through instead of a
  // HelperUnavailable.
  helper.script({"ok\n"});
  EXPECT_NE(failureOf(transport, {{"op", "status"}}).find("parse error"), std::string::npos)
      << "a reply that is not JSON fails with the parser's own text";
}

// A request waits for its reply as long as its operation may take: an update while the helper
// copies, hashes and starts the installer, any other operation 20 s. A reply begun but never
// ended counts as none; the worker that waited is let go at the limit.
TEST_F(PipeHelperTransportTest, ARequestWaitsForItsReplyAsLongAsItsOperationMayTake) {
  using namespace std::chrono_literals;
  struct Case {
    const char* op;
    std::vector<std::string> begun;  // written before the helper falls silent; else it holds
    Duration silent;                 // how long it stays silent
    bool answers;                    // whether it then answers, or the request gave up
  };
  // The 25 s update outlasts the limit of the other operations and must still be answered; the
  // stop case has sent half a reply, which does not extend its wait.
  const Case cases[] = {
      {"status", {}, PipeHelperTransport::kReplyLimit, false},
      {"start", {}, PipeHelperTransport::kReplyLimit, false},
      {"stop", {"{\"ok\":true"}, PipeHelperTransport::kReplyLimit, false},
      {"update", {}, 25s, true},
      {"update", {}, PipeHelperTransport::kUpdateReplyLimit, false},
  };
  ScriptedHelperSocket helper(socketPath());
  PipeHelperTransport transport(scheduler, ours());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.answers ? " answered" : " given up"));
    // An untouched answer is held back whole. A begun one cannot use hold(), which would keep back
    // its first bytes too, so it is written and the connection then left open.
    if (c.begun.empty()) {
      helper.script({"{\"ok\":true}\n"});
      helper.hold();
    } else {
      helper.script(c.begun, true);
    }
    // Both counts grow over the cases, so each case compares with the values from before its own
    // request.
    const std::size_t sent = helper.lines().size();
    const int abandoned = helper.abandoned();
    auto outcome = std::make_shared<testing::detail::TaskOutcome<HelperReply>>();
    // The request is started but not awaited, since the clock has to be moved while it is still
    // pending; its result lands in outcome.
    auto running = testing::detail::capture<HelperReply>(transport.send({{"op", c.op}}), outcome);
    // The clock may move only once the limit's timer exists. Advancing earlier would start the
    // limit from a later moment and the one-millisecond checks below would miss.
    ASSERT_TRUE(testing::runUntil(
        [&] { return helper.lines().size() > sent && scheduler.activeTimers() > 0; }, 10s,
        &scheduler));

    // One millisecond short of the limit nothing may have ended; the 50 ms of real time give a
    // premature result the chance to show.
    scheduler.advance(c.silent - 1ms);
    EXPECT_FALSE(testing::runUntil([&] { return outcome->done; }, 50ms, &scheduler));
    if (c.answers) {
      helper.release();
      ASSERT_TRUE(testing::runUntil([&] { return outcome->done; }, 10s, &scheduler));
      EXPECT_FALSE(outcome->error);
      EXPECT_TRUE(outcome->value && outcome->value->ok);
      continue;
    }
    scheduler.advance(1ms);
    ASSERT_TRUE(testing::runUntil([&] { return outcome->done; }, 10s, &scheduler));
    try {
      if (outcome->error) std::rethrow_exception(outcome->error);
      ADD_FAILURE() << "no failure";
    } catch (const HelperUnavailable& e) {
      EXPECT_EQ(e.message(), HelperUnavailable::kNoAnswer);
    }
    // The server counts a connection as abandoned when it sees the client close, so this proves
    // that the socket was closed and not just the request given up. The hold is lifted afterwards,
    // as the server would otherwise stop looking for the close and answer.
    EXPECT_TRUE(testing::runUntil([&] { return helper.abandoned() > abandoned; }, 5s))
        << "the wait on the pipe ended with the request";
    helper.release();
  }
  EXPECT_EQ(helper.lines().back(), R"({"op":"update"})");
}

TEST_F(PipeHelperTransportTest, NoSocketMeansNotRunningAfterFortyAttempts) {
  PipeHelperTransport transport(scheduler, ours());
  EXPECT_EQ(failureOf(transport, {{"op", "status"}}), HelperUnavailable::kNotRunning);
  EXPECT_EQ(scheduler.elapsed(), kAllAttempts);

  // For isInstalled() absence is an answer, not an error, but it costs the same full round of
  // waiting.
  EXPECT_FALSE(driveWithIo(transport.isInstalled(), scheduler));
  EXPECT_EQ(scheduler.elapsed(), kAllAttempts * 2);
}

TEST_F(PipeHelperTransportTest, IsInstalledOpensAndClosesWithoutARequest) {
  ScriptedHelperSocket helper(socketPath());
  PipeHelperTransport transport(scheduler, ours());
  EXPECT_TRUE(driveWithIo(transport.isInstalled(), scheduler));
  // The server learns of the close on its own thread, possibly after isInstalled() has returned. A
  // connection closed without a byte is recorded as an empty line.
  ASSERT_TRUE(testing::runUntil([&] { return helper.lines().size() == 1; }));
  EXPECT_EQ(helper.lines()[0], "");
}

TEST_F(PipeHelperTransportTest, AServerOfAnotherUidGetsNothing) {
  ScriptedHelperSocket helper(socketPath());
  helper.script({"{\"ok\":true,\"running\":true}\n"});
  // The server runs under our uid, so expecting the next higher one makes the peer check fail.
  PipeHelperTransport transport(scheduler, {socketPath(), ::getuid() + 1});

  EXPECT_EQ(failureOf(transport, {{"op", "stop"}}), HelperUnavailable::kUntrusted);
  // A wrong owner is an exception here, not false: a helper is present, but must not be used.
  EXPECT_THROW(driveWithIo(transport.isInstalled(), scheduler), HelperUnavailable);
  ASSERT_TRUE(testing::runUntil([&] { return helper.connections() >= 2; }));
  for (const auto& line : helper.lines()) EXPECT_EQ(line, "") << "nothing was sent";
}

// Only a build against the local service stack trusts a helper of the app's own user; every
// other build sends nothing to a socket that is not served by root.
TEST_F(PipeHelperTransportTest, TheInstalledEndpointTrustsRootUnlessBuiltForTheLocalStack) {
  const HelperEndpoint installed = PipeHelperTransport::installedEndpoint();
  EXPECT_EQ(installed.address, build::kHelperSocket);
  ASSERT_EQ(installed.expectedUid, build::kLocalStackBuild ? ::getuid() : 0u);
  // The installed uid is tried on the test's own socket, so the real helper address is not
  // contacted. Run as root, the server's uid is 0 and passes in every build.
  ScriptedHelperSocket helper(socketPath());
  helper.script({"{\"ok\":true,\"running\":false}\n"});
  PipeHelperTransport transport(scheduler, {socketPath(), installed.expectedUid});
  if (build::kLocalStackBuild || ::getuid() == 0) {
    EXPECT_EQ(failureOf(transport, {{"op", "stop"}}), "no failure");
  } else {
    EXPECT_EQ(failureOf(transport, {{"op", "stop"}}), HelperUnavailable::kUntrusted);
    ASSERT_TRUE(testing::runUntil([&] { return helper.connections() >= 1; }));
    for (const auto& line : helper.lines()) EXPECT_EQ(line, "") << "nothing was sent";
  }
}

TEST_F(PipeHelperTransportTest, ASocketNobodyServesIsNoAbsentHelper) {
  // The socket file stays after its server went: connecting is refused, not absent.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath().c_str());
  // Binding creates the file. With no listener behind it, connect gives ECONNREFUSED, whereas a
  // missing file gives ENOENT, and the transport must keep the two apart.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  PipeHelperTransport transport(scheduler, ours());

  try {
    driveWithIo(transport.isInstalled(), scheduler);
    ADD_FAILURE() << "a refusing socket is no absent helper";
  } catch (const HelperUnavailable& e) {
    EXPECT_EQ(e.message(), std::string(HelperUnavailable::kConnectFailed) + "Connection refused");
  }
  EXPECT_EQ(failureOf(transport, {{"op", "stop"}}),
            std::string(HelperUnavailable::kConnectFailed) + "Connection refused");
}

}  // namespace
}  // namespace qox::core
