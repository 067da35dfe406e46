// The real qox-helper program, laid out as installed, started in console and service mode
// with temporary folders, the sing-box stand-in beside it, and clients on its real socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "helper/config_check.h"
#include "helper/update_install.h"
#include "qox/build_settings.h"
#include "tests/helper/helper_harness.h"
#include "tests/helper/helper_replies.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
using qox::testing::eventually;
using qox::testing::HelperHarness;
using qox::testing::kEngineConfig;
using qox::testing::processGone;
using qox::testing::ProfileFolder;

const std::string build = std::to_string(qox::build::kBuildNumber);
// Replies are compared as whole texts, so the order of members and the final line feed count too.
// This one has no "build" member, unlike a status reply.
const std::string done = R"({"ok":true,"running":false,"pid":0,"error":""})"
                         "\n";

// The error goes in as it is: a text that may hold quotes or backslashes has to pass through
// jsonText first.
std::string failure(const std::string& error) {
  return R"({"ok":false,"running":false,"pid":0,"error":")" + error + "\"}\n";
}

// Escapes quotes and backslashes and nothing else, so a"b\c becomes a\"b\\c. Control characters
// pass unchanged, which is enough for the paths and error texts used here.
std::string jsonText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string startLine(const std::string& path) {
  return R"({"op":"start","config_path":")" + jsonText(path) +
         R"(","selected":"direct"})"
         "\n";
}

// The pid of a running reply, or 0.
int pidOf(const std::string& reply) {
  // Matches the whole reply to a start. The status reply of a running engine has a "build" member
  // after the error and therefore gives 0.
  const std::regex running(R"(^\{"ok":true,"running":true,"pid":([0-9]+),"error":""\}\n$)");
  std::smatch match;
  return std::regex_match(reply, match, running) ? std::stoi(match[1]) : 0;
}

// Gives each test a fresh folder and a harness laid out in it. The helper is not started here,
// since several tests first put something in its way or pass it variables.
class HelperProgramTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Other users must reach the client programs and the socket below it.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    helper = std::make_unique<HelperHarness>(temp.path(), programs());
  }

  static qox::testing::HelperPrograms programs() {
    // Filled by position, in the order of the struct: helper, engine, client.
    return {::qox::testing::inBuild(QOX_HELPER_PROGRAM),
            ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
            ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)};
  }

  // A caller that is neither elevated nor the app: as root, the client program run as another
  // user; otherwise this test process itself.
  std::string exchangeAsOther(const std::string& bytes) {
    // Without root the uid cannot be changed, but this process runs from the test's own program
    // and not from root/QOX, so the helper does not take it for the app.
    if (::geteuid() != 0) return helper->exchange(bytes);
    // The same client program as the app's, at a path outside the root folder: what differs is
    // where it runs from and as whom. It is copied once and used again by later calls in the test.
    const fs::path program = temp.path() / "other-client";
    if (!fs::exists(program))
      fs::copy_file(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), program);
    // A user with a home gets past any check for one, which leaves the program's image as the
    // reason for a refusal.
    const auto other = qox::testing::userWithHome();
    return helper->exchangeThrough(program.string(), bytes, other.uid, other.gid);
  }

  std::unique_ptr<HelperHarness> helper;
};

TEST_F(HelperProgramTest, AnswersStatusWithItsExactReplyAndLogsWhereItListens) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
  // Status is asked both from this process and through the app, as it is open to either.
  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"status\"}\n"), idleStatusReply());

  // Has to match the entire log, and "." does not match a line feed, so a second line would fail
  // the test. The probing connections made by start must therefore leave no trace in the log.
  const std::regex line(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                        R"(qox-helper listening on (.*)\n$)");
  std::smatch match;
  const std::string log = helper->helperLog();
  ASSERT_TRUE(std::regex_match(log, match, line)) << log;
  EXPECT_EQ(match[1], helper->socket());
  EXPECT_EQ(helper->standardError(), "");
  struct stat info {};
  ASSERT_EQ(::lstat(helper->socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Connecting to a Unix socket takes write permission on it, so this mode lets other users in;
  // who may do what is decided per request.
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  for (const char* folder : {"configs", "logs", "updates", "updates/tmp"}) {
    EXPECT_TRUE(fs::is_directory(helper->state() / folder)) << folder;
  }
}

TEST_F(HelperProgramTest, AnswersTheLinesOfOneConnectionInOrder) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  struct Exchange {
    std::string line;
    std::string reply;
  };
  // Text that is not one JSON object gets "bad request", except null, which parses as a request
  // without an op and gets "unknown op". Member names match in any case but the op's value does
  // not, and of two equal names the last counts: stop followed by status is answered as status.
  const Exchange exchanges[] = {
      {"{\"op\":\"status\"}\n", idleStatusReply()},
      {"{\"op\":\"status\"}\r\n", idleStatusReply()},
      {"\n", failure("bad request")},
      {" \t \n", failure("bad request")},
      {"{\"op\":\"status\"\n", failure("bad request")},
      {"[\"status\"]\n", failure("bad request")},
      {"{\"op\":7}\n", failure("bad request")},
      {"{\"op\":\"status\"} {}\n", failure("bad request")},
      {"null\n", failure("unknown op")},
      {"{\"OP\":\"status\"}\n", idleStatusReply()},
      {"{\"op\":\"Status\"}\n", failure("unknown op")},
      {"{\"op\":\"reboot\"}\n", failure("unknown op")},
      {"{\"op\":\"stop\",\"op\":\"status\"}\n", idleStatusReply()},
      {"\xff\xfe\n", failure("bad request")},
      // The last line needs no line feed.
      {"{\"op\":\"status\"}", idleStatusReply()},
  };
  std::string request;
  std::string replies;
  for (const auto& exchange : exchanges) {
    request += exchange.line;
    replies += exchange.reply;
  }
  // The lines go out as one request and the replies are compared as one text, which proves the
  // order and also that a refused line does not end the connection.
  EXPECT_EQ(helper->exchange(request), replies);
}

TEST_F(HelperProgramTest, ALineLongerThanTheLimitClosesTheConnectionWithoutAReply) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  const std::string status = "{\"op\":\"status\"}";
  // The status request has 15 bytes, so 65520 blanks fill it up to 65535, the longest line still
  // answered. Blanks after the object do not change its meaning.
  const std::string longest = status + std::string(65535 - status.size(), ' ');
  ASSERT_EQ(longest.size(), 65535u);
  // The short line after the longest one shows that the connection is still open.
  EXPECT_EQ(helper->exchange(longest + "\n" + status + "\n"),
            idleStatusReply() + idleStatusReply());
  // With the carriage return the second line has 65536 bytes before its line feed, one too many,
  // so the first line alone is answered.
  EXPECT_EQ(helper->exchange(status + "\n" + longest + "\r\n"), idleStatusReply())
      << "a carriage return counts towards the limit before it is dropped";

  // The third line would be valid but gets no reply: the connection is closed, the long line is
  // not just skipped.
  EXPECT_EQ(helper->exchange(status + "\n" + longest + " \n" + status + "\n"), idleStatusReply());
  // Here 65537 bytes arrive without a line feed, so the limit must hold for a line that the end of
  // input finishes.
  EXPECT_EQ(helper->exchange(status + "\n" + longest + "  "), idleStatusReply())
      << "a last line too";
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply())
      << "and it goes on serving";
}

TEST_F(HelperProgramTest, TheAppStartsStopsAndForgetsTheEngine) {
  // The stand-in beside the helper reads its script from this file.
  const fs::path script = temp.path() / "standin-script.json";
  // The script does not exist yet, and the first engine runs until it is stopped. It is written
  // further down, for the second start.
  ASSERT_TRUE(helper->start({"QOX_STANDIN_SCRIPT=" + script.string()})) << helper->standardError();
  const ProfileFolder profile;
  const std::string config = profile.write("config.json", kEngineConfig);

  const std::string started = helper->exchangeAsApp(startLine(config));
  const int pid = pidOf(started);
  ASSERT_GT(pid, 0) << started;
  // The same pid as in the reply to the start, now with the build number that a status reply adds.
  const std::string running = R"({"ok":true,"running":true,"pid":)" + std::to_string(pid) +
                              R"(,"error":"","build":")" + build + "\"}\n";
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), running);
  // A second start is refused but still reports the running engine and its pid, so ok is false
  // while running is true.
  EXPECT_EQ(helper->exchangeAsApp(startLine(config)), R"({"ok":false,"running":true,"pid":)" +
                                                          std::to_string(pid) +
                                                          R"(,"error":"already running"})"
                                                          "\n");
  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"start\"}\n"), R"({"ok":false,"running":true,"pid":)" +
                                                               std::to_string(pid) +
                                                               R"(,"error":"already running"})"
                                                               "\n")
      << "a running engine is told before the path is looked at";
  // The engine writes its log in its own time, hence the polling. The line lists its open
  // descriptors: nothing beyond the three standard ones has come down to it from the helper.
  ASSERT_TRUE(eventually([&] {
    return helper->engineLog().find("standin: fds 0 1 2\n") != std::string::npos;
  })) << helper->engineLog();
  EXPECT_NE(helper->helperLog().find("started sing-box pid " + std::to_string(pid) +
                                     ", selected \"direct\"\n"),
            std::string::npos);
  // The helper keeps a copy of the configuration under its own state folder, with the content
  // unchanged.
  EXPECT_EQ(qox::testing::readFile(helper->state() / "configs" / "config.json"), kEngineConfig);

  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"stop\"}\n"), done);
  // Checked once and without polling, because the reply to stop must not come before the engine
  // has ended.
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"stop\"}\n"), done) << "nothing to stop";

  // An engine that ends by itself leaves its exit text until forget clears it.
  temp.write("standin-script.json", R"({"exit":3})");
  // A different file name, and the script now makes the engine exit with 3. The start itself still
  // succeeds and gives a pid.
  ASSERT_GT(pidOf(helper->exchangeAsApp(startLine(profile.write("exits.json", kEngineConfig)))), 0);
  const std::string crashed = R"({"ok":true,"running":false,"pid":0,"error":"exit status 3",)"
                              R"("build":")" +
                              build + "\"}\n";
  // The start is answered before the engine ends, so the first status replies may still show it
  // running.
  EXPECT_TRUE(eventually([&] { return helper->exchange("{\"op\":\"status\"}\n") == crashed; }));
  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"forget\"}\n"), done);
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
  // Forget removes the engine's log but keeps the helper's own file, emptied, as the next two
  // checks show.
  EXPECT_FALSE(fs::exists(helper->state() / "logs" / "sing-box.log"));
  EXPECT_TRUE(fs::exists(helper->state() / "logs" / "helper.log"));
  EXPECT_EQ(helper->helperLog().find("qox-helper listening"), std::string::npos)
      << "forget empties the helper log";
  EXPECT_EQ(helper->stop(), 0);
}

TEST_F(HelperProgramTest, AStartThatCannotGoAheadSaysWhy) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  const ProfileFolder profile;
  const std::string refusedConfig = R"({"services":[]})";
  const std::string refused = profile.write("refused.json", refusedConfig);
  // Members the engine defines that name a namespace or a file, and one it does not define.
  const std::string netns = profile.write(
      "netns.json", R"({"inbounds":[{"type":"tun","tag":"t","netns":"/proc/1/ns/net"}]})");
  const std::string ruleSetFile =
      profile.write("rule-set.json",
                    R"({"route":{"rule_set":[{"type":"inline","tag":"r","path":"/etc/shadow"}]}})");
  const std::string unknown = profile.write("unknown.json", R"({"whatever":{}})");
  // The content is one the helper accepts, so the place of the file is the sole ground for
  // refusing it.
  const std::string outside = temp.write("outside.json", kEngineConfig).string();
  // The profile folder sits directly in the home folder, so its parent is the home that the
  // refusal has to name.
  const std::string home = profile.path().parent_path().string();
  struct Case {
    std::string request;
    std::string reply;
  };
  // The path that goes up and down again leads to refused.json, yet the reply is about its
  // spelling: the path is checked before the file's content. The expected text for refused.json
  // comes from checkConfig itself, so a change of its wording does not break this case.
  const Case cases[] = {
      {"{\"op\":\"start\"}\n", failure("bad request")},
      {"{\"op\":\"start\",\"config_path\":null}\n", failure("bad request")},
      {startLine("config.json"), failure("config path must be absolute and clean")},
      {startLine(profile.path().string() + "/../" + profile.path().filename().string() +
                 "/refused.json"),
       failure("config path must be absolute and clean")},
      {startLine(outside), failure("config path must be inside " + jsonText(home))},
      {startLine(refused), failure(jsonText(*checkConfig(refusedConfig)))},
      {startLine(netns), failure("config rejected: inbounds.netns is not allowed")},
      {startLine(ruleSetFile), failure("config rejected: route.rule_set.path is not allowed")},
      {startLine(unknown), failure("config rejected: whatever is not allowed")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper->exchangeAsApp(c.request), c.reply) << c.request;
  }
  // None of the refused starts may leave an engine or an error text behind in the status.
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
}

TEST_F(HelperProgramTest, UpdateIsHandedToTheInstaller) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  const ProfileFolder profile;
  const std::string installer = profile.write("QOX-setup.exe", "installer");
  // The envelope goes into the request as a JSON object, not as a quoted string, and has to reach
  // the installer with the same meaning.
  const std::string envelope = R"({"kid":"nobody","payload":"e30","sig":"AAAA"})";
  // The expected error comes from calling the installer's function here with the same envelope and
  // path, so the test checks the handing over and not the wording.
  const UpdateError expected = installUpdate(envelope, installer, peer{});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(helper->exchangeAsApp(R"({"op":"update","envelope":)" + envelope + R"(,"path":")" +
                                  jsonText(installer) + "\"}\n"),
            failure(jsonText(*expected)));
}

TEST_F(HelperProgramTest, ACallerThatIsNotTheAppOnlyReadsTheStatus) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  const ProfileFolder profile;
  const std::string config = profile.write("config.json", kEngineConfig);
  EXPECT_EQ(exchangeAsOther("{\"op\":\"status\"}\n"), idleStatusReply());
  // Five requests that are refused and one status. The bare start would get "bad request" if it
  // came from the app, so the caller is checked before the content of the request.
  EXPECT_EQ(exchangeAsOther("{\"op\":\"start\"}\n" + startLine(config) +
                            "{\"op\":\"stop\"}\n{\"op\":\"forget\"}\n"
                            "{\"op\":\"update\",\"envelope\":{},\"path\":\"/x\"}\n"
                            "{\"op\":\"status\"}\n"),
            notTheAppReply() + notTheAppReply() + notTheAppReply() + notTheAppReply() +
                notTheAppReply() + idleStatusReply());
  // The refused start named a valid configuration, so a copy here would mean that it had been
  // acted upon.
  EXPECT_FALSE(fs::exists(helper->state() / "configs" / "config.json"));
  // The first refusal is logged with its reason (the others of the same second only counted).
  const std::string log = helper->helperLog();
  EXPECT_NE(log.find(" start refused: image "), std::string::npos) << log;
  EXPECT_EQ(log.find("status refused"), std::string::npos) << log;
}

TEST_F(HelperProgramTest, AsAServiceItReportsToSystemdAndStopsInOrder) {
  const std::string notify = (temp.path() / "notify").string();
  // Bound before the helper starts, so that its messages wait in the socket's queue until the test
  // reads them. Each recv takes exactly one datagram.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, notify.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto nextMessage = [fd] {
    pollfd wait{fd, POLLIN, 0};
    // Waits at most 10 s, so that a message that never comes fails the comparison instead of
    // hanging the test.
    if (::poll(&wait, 1, 10000) != 1) return std::string("(nothing)");
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };

  // start drops inherited variables of these names and then adds the ones given, so the helper
  // sees just these values.
  ASSERT_TRUE(helper->start({"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + notify}))
      << helper->standardError();
  EXPECT_EQ(nextMessage(), "READY=1\nSTATUS=serving");
  const ProfileFolder profile;
  const int pid = pidOf(helper->exchangeAsApp(startLine(profile.write("c.json", kEngineConfig))));
  ASSERT_GT(pid, 0);

  EXPECT_EQ(helper->stop(SIGTERM), 0);
  // Sent while the helper was ending; it is still in the queue although the process has already
  // been reaped.
  EXPECT_EQ(nextMessage(), "STOPPING=1");
  EXPECT_TRUE(processGone(pid)) << "the stop kills the engine";
  EXPECT_FALSE(fs::exists(helper->socket())) << "and closes the listener";
  ::close(fd);
}

TEST_F(HelperProgramTest, InConsoleModeAnInterruptStopsIt) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  const ProfileFolder profile;
  const int pid = pidOf(helper->exchangeAsApp(startLine(profile.write("c.json", kEngineConfig))));
  ASSERT_GT(pid, 0);
  // Exit status 0 means that the helper handled the signal; ended by it, it would give 130, 128
  // plus SIGINT's 2.
  EXPECT_EQ(helper->stop(SIGINT), 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(fs::exists(helper->socket()));
}

TEST_F(HelperProgramTest, AStartThatFailsEndsTheProgramWithStatusOne) {
  // Undoes the 0755 that the harness has set: with 0777 others could put a socket of their own in
  // the folder.
  fs::permissions(helper->run(), fs::perms::all);
  EXPECT_FALSE(helper->start());
  // The status stays available after the failed start, which tells an orderly end from a wait that
  // ran out.
  EXPECT_EQ(helper->exited(), 1);
  EXPECT_NE(helper->helperLog().find("start: pipe security: " + helper->run().string() +
                                     " must be a folder of the helper's that nobody else can "
                                     "write to\n"),
            std::string::npos)
      << helper->helperLog();

  // A relative data root cannot be secured: no helper log, and the start fails on it again.
  HelperHarness relative(temp.path() / "relative", programs());
  // The value given takes the place of the harness's absolute state folder.
  EXPECT_FALSE(relative.start({"STATE_DIRECTORY=qox"}));
  EXPECT_EQ(relative.exited(), 1);
  // With no data root there is no log file either, so both messages must be on standard error: one
  // from preparing the folders, one from the start that fails on them.
  const std::string errors = relative.standardError();
  EXPECT_NE(errors.find(" data dirs: secure qox: qox is not an absolute path\n"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find(" start: secure qox: qox is not an absolute path\n"), std::string::npos)
      << errors;
}

TEST_F(HelperProgramTest, TheSocketIsTakenOnlyFromAHelperThatIsGone) {
  ASSERT_TRUE(helper->start()) << helper->standardError();
  HelperHarness second(temp.path() / "second", programs());
  // Shares just the runtime folder with the first helper. Its own state folder keeps the two logs
  // apart, so the message below can come from the second alone.
  EXPECT_FALSE(second.start({"STATE_DIRECTORY=" + (temp.path() / "second-state").string(),
                             "RUNTIME_DIRECTORY=" + helper->run().string()}));
  EXPECT_EQ(second.exited(), 1);
  EXPECT_NE(
      qox::testing::readFile(temp.path() / "second-state" / "logs" / "helper.log")
          .find("start: create pipe: " + helper->socket() + " is served by another process\n"),
      std::string::npos);
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply())
      << "the first one goes on";

  // A socket left by a helper that was killed is replaced.
  EXPECT_EQ(helper->stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(helper->socket()));
  // The log still holds the first run's listening line; start looks past it and waits for a new
  // one.
  ASSERT_TRUE(helper->start()) << helper->standardError();
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
}

TEST_F(HelperProgramTest, WithoutItsLogFileItLogsToStandardError) {
  // A folder with something in it stands where the log file goes, so it can neither be opened for
  // writing nor removed as a single entry.
  fs::create_directories(helper->state() / "logs" / "helper.log" / "in-the-way");
  ASSERT_TRUE(helper->start()) << helper->standardError();
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}\n"), idleStatusReply());
  // This is also the line by which start has recognised that the helper is up, as there is no log
  // file to read.
  EXPECT_NE(helper->standardError().find(" qox-helper listening on " + helper->socket() + "\n"),
            std::string::npos);
  EXPECT_EQ(helper->exchangeAsApp("{\"op\":\"forget\"}\n"), done);
  // Forget has no log file to empty here, and that must count neither as a failure in the reply
  // nor as a message.
  EXPECT_EQ(helper->standardError().find("helper log not emptied"), std::string::npos);
}

}  // namespace
}  // namespace qox::helper
