#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/dispatch.h"
#include "helper/helper_log.h"
#include "helper/request.h"
#include "helper/response.h"
#include "helper/update_install.h"
#include "qox/build_settings.h"

namespace qox::helper {
namespace {

const std::string build = std::to_string(qox::build::kBuildNumber);

TEST(RequestTest, DecodesLeniently) {
  struct Case {
    std::string line;
    bool decodes;
    request expected;
  };
  const Case cases[] = {
      {R"({"op":"status"})", true, {"status", "", "", "", ""}},
      {R"(  {"op" : "status"}  )", true, {"status", "", "", "", ""}},
      {"null", true, {}},
      {" null ", true, {}},
      {R"({"OP":"status","Config_Path":"/p","SELECTED":"a","Path":"/i"})",
       true,
       {"status", "/p", "a", "", "/i"}},
      // Kelvin sign and long s fold onto k and s, as the engine's reader folds member names.
      {"{\"op\":\"start\",\"\xc5\xbf"
       "elected\":\"a\"}",
       true,
       {"start", "", "a", "", ""}},
      {R"({"op":"stop","op":"status"})", true, {"status", "", "", "", ""}},
      {R"({"op":"stop","Op":"forget"})", true, {"forget", "", "", "", ""}},
      {R"({"op":"status","op":null})", true, {"status", "", "", "", ""}},
      {R"({"op":null,"config_path":null,"envelope":null})", true, {}},
      {R"({"op":"update","envelope":{"kid":"k","x":[1,2.5e3,true]},"path":"/i"})",
       true,
       {"update", "", "", R"({"kid":"k","x":[1,2.5e3,true]})", "/i"}},
      {R"({"envelope":"text"})", true, {"", "", "", "\"text\"", ""}},
      {R"({"envelope":  [ 1 , 2 ]  })", true, {"", "", "", "[ 1 , 2 ]", ""}},
      {R"({"op":"status","other":{"deep":[[[]]]},"more":1})", true, {"status", "", "", "", ""}},
      {R"({"op":"sta\u0074us"})", true, {"status", "", "", "", ""}},
      {"{\"op\":\"\xff\"}", true, {"\xef\xbf\xbd", "", "", "", ""}},
      {R"({"op":"\ud800"})", true, {"\xef\xbf\xbd", "", "", "", ""}},
      {"", false, {}},
      {"   ", false, {}},
      {"{", false, {}},
      {R"({"op":"status"} x)", false, {}},
      {R"({"op":"status"}{})", false, {}},
      {R"(["status"])", false, {}},
      {R"("status")", false, {}},
      {"7", false, {}},
      {"true", false, {}},
      {R"({"op":7})", false, {}},
      {R"({"op":true})", false, {}},
      {R"({"op":["status"]})", false, {}},
      {R"({"path":{}})", false, {}},
      {R"({"op":"status",})", false, {}},
      {R"({'op':'status'})", false, {}},
      {R"({"other":[1,}})", false, {}},
      {R"({"envelope":{"a":}})", false, {}},
  };
  for (const auto& c : cases) {
    request decoded{"left", "over", "from", "before", "x"};
    const request before = decoded;
    EXPECT_EQ(request::decode(c.line, decoded), c.decodes) << c.line;
    const request& expected = c.decodes ? c.expected : before;
    EXPECT_EQ(decoded.Op, expected.Op) << c.line;
    EXPECT_EQ(decoded.ConfigPath, expected.ConfigPath) << c.line;
    EXPECT_EQ(decoded.Selected, expected.Selected) << c.line;
    EXPECT_EQ(decoded.Envelope, expected.Envelope) << c.line;
    EXPECT_EQ(decoded.Path, expected.Path) << c.line;
  }
}

TEST(RequestTest, DeepNestingIsAnErrorNotACrash) {
  request decoded;
  const std::string deep =
      R"({"op":"status","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(request::decode(deep, decoded));
}

TEST(ResponseTest, EncodesKeysInOrderAndEscapesForSafeEmbedding) {
  struct Case {
    response reply;
    std::string encoded;
  };
  const Case cases[] = {
      {{true, false, 0, "", "2072"},
       "{\"ok\":true,\"running\":false,\"pid\":0,\"error\":\"\",\"build\":\"2072\"}\n"},
      {{false, true, 4321, "already running", ""},
       "{\"ok\":false,\"running\":true,\"pid\":4321,\"error\":\"already running\"}\n"},
      {{false, false, 0, "a \"b\" \\ <c> & d", ""},
       R"({"ok":false,"running":false,"pid":0,"error":"a \"b\" \\ \u003cc\u003e \u0026 d"})"
       "\n"},
      {{false, false, 0, "\n\r\t\b\f\x01\x1f\x7f", ""},
       R"({"ok":false,"running":false,"pid":0,"error":"\n\r\t\b\f\u0001\u001f)"
       "\x7f\"}\n"},
      {{false, false, 0, "\xe2\x80\xa8|\xe2\x80\xa9|\xc3\xa9|\xf0\x9f\x98\x80", ""},
       "{\"ok\":false,\"running\":false,\"pid\":0,\"error\":\"\\u2028|\\u2029|\xc3\xa9|"
       "\xf0\x9f\x98\x80\"}\n"},
      {{false, false, 0, "bad \xff\xc3 end \xed\xa0\x80", ""},
       R"({"ok":false,"running":false,"pid":0,"error":"bad \ufffd\ufffd end \ufffd\ufffd\ufffd"})"
       "\n"},
      {{false, false, -1, "", "<b>"},
       R"({"ok":false,"running":false,"pid":-1,"error":"","build":"\u003cb\u003e"})"
       "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.encode(), c.encoded);
}

// A runner that answers as told and records what it was asked.
class FakeRunner : public runner {
 public:
  DirError Forget(const EngineRequester& requester) override {
    calls.push_back("forget");
    requesters.push_back(requester);
    return forgetResult;
  }
  RunnerStatus Running() override {
    calls.push_back("running");
    return status;
  }
  DirError Start(std::string_view configPath, std::string_view selected,
                 const peer& caller) override {
    calls.push_back("start " + std::string(configPath) + " " + std::string(selected));
    startedFor = caller.home;
    if (!startResult) status = {true, 77, "", caller.sid};
    return startResult;
  }
  DirError Stop(const EngineRequester& requester) override {
    calls.push_back("stop");
    requesters.push_back(requester);
    return stopResult;
  }

  RunnerStatus status;
  DirError startResult;
  DirError stopResult;
  DirError forgetResult;
  std::vector<std::string> calls;
  std::vector<EngineRequester> requesters;  // of stop and forget
  std::string startedFor;                   // the caller's profile folder as start got it
};

// This process as a connected caller, over a socket pair: its whole identity, or (withProfile
// false) what the connection gives at once.
class SocketPairCaller {
 public:
  explicit SocketPairCaller(bool elevated, bool withProfile = true) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      _near.reset(pair[0]);
      _far.reset(pair[1]);
    }
    const auto saved = tokenElevated;
    tokenElevated = [elevated](std::intptr_t) { return elevated; };
    identity = withProfile ? peerIdentity(_near.get(), _process, who)
                           : connectedPeer(_near.get(), _process, who);
    tokenElevated = saved;
  }
  peer who;
  CallerError identity;

 private:
  OwnedHandle _near;
  OwnedHandle _far;
  OwnedHandle _process;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _savedApp = installedAppPath;
    installedAppPath = "/nowhere/QOX";
    setLogSink([this](std::string_view line) { log += line; });
  }
  void TearDown() override {
    setLogSink({});
    installedAppPath = _savedApp;
  }
  std::string log;

 private:
  std::string _savedApp;
};

TEST_F(DispatchTest, AnswersEveryOperationAsTheProtocolSays) {
  const SocketPairCaller admitted(true);
  ASSERT_EQ(admitted.identity, std::nullopt);
  const std::string envelope = R"({"kid":"nobody","payload":"e30","sig":"AAAA"})";
  const UpdateError updateError = installUpdate(envelope, "/home/u/setup.exe", admitted.who);
  ASSERT_TRUE(updateError.has_value());
  struct Case {
    std::string name;
    std::string line;
    RunnerStatus status;
    DirError result;  // of the runner's start, stop or forget
    response reply;
    std::vector<std::string> calls;
  };
  const RunnerStatus idle{false, 0, "", ""};
  const RunnerStatus crashed{false, 0, "exit status 1", ""};
  const RunnerStatus running{true, 42, "", admitted.who.sid};
  const Case cases[] = {
      {"status", R"({"op":"status"})", idle, {}, {true, false, 0, "", build}, {"running"}},
      {"status while running",
       R"({"op":"status"})",
       running,
       {},
       {true, true, 42, "", build},
       {"running"}},
      {"status after a crash",
       R"({"op":"status"})",
       crashed,
       {},
       {true, false, 0, "exit status 1", build},
       {"running"}},
      {"start",
       R"({"op":"start","config_path":"/c.json","selected":"qox"})",
       idle,
       {},
       {true, true, 77, "", ""},
       {"running", "start /c.json qox", "running"}},
      {"start while running",
       R"({"op":"start","config_path":"/c.json"})",
       running,
       {},
       {false, true, 42, "already running", ""},
       {"running"}},
      {"start without a path",
       R"({"op":"start"})",
       idle,
       {},
       {false, false, 0, "bad request", ""},
       {"running"}},
      {"start refused",
       R"({"op":"start","config_path":"/c.json"})",
       crashed,
       "config rejected: no",
       {false, false, 0, "config rejected: no", ""},
       {"running", "start /c.json "}},
      {"stop", R"({"op":"stop"})", running, {}, {true, false, 0, "", ""}, {"running", "stop"}},
      {"stop that times out",
       R"({"op":"stop"})",
       running,
       "sing-box did not exit",
       {false, false, 0, "sing-box did not exit", ""},
       {"running", "stop"}},
      {"forget", R"({"op":"forget"})", idle, {}, {true, false, 0, "", ""}, {"running", "forget"}},
      {"forget that fails",
       R"({"op":"forget"})",
       idle,
       "forget: remove x: busy",
       {false, false, 0, "forget: remove x: busy", ""},
       {"running", "forget"}},
      {"update",
       R"({"op":"update","envelope":)" + envelope + R"(,"path":"/home/u/setup.exe"})",
       idle,
       {},
       {false, false, 0, *updateError, ""},
       {"running"}},
      {"unknown op",
       R"({"op":"Status"})",
       idle,
       {},
       {false, false, 0, "unknown op", ""},
       {"running"}},
      {"empty op", "null", idle, {}, {false, false, 0, "unknown op", ""}, {"running"}},
      {"undecodable", R"({"op":)", running, {}, {false, false, 0, "bad request", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner engine;
    engine.status = c.status;
    engine.startResult = engine.stopResult = engine.forgetResult = c.result;
    EXPECT_EQ(dispatch(c.line, engine, admitted.who).encode(), c.reply.encode());
    EXPECT_EQ(engine.calls, c.calls);
  }
  EXPECT_EQ(log, "");
}

TEST_F(DispatchTest, OnlyTheCheckedOperationsAskWhoIsCalling) {
  const SocketPairCaller other(false);
  ASSERT_EQ(other.identity, std::nullopt);
  struct Case {
    std::string line;
    const peer& caller;
    std::string reply;
  };
  const peer nobody;
  const std::string refused = response{false, false, 0, "client is not the QOX app", ""}.encode();
  const std::string status = response{true, false, 0, "", build}.encode();
  const Case cases[] = {
      {R"({"op":"status"})", other.who, status},
      {R"({"op":"status"})", nobody, status},
      {R"({"op":"start"})", other.who, refused},
      {R"({"op":"start","config_path":"/c.json"})", nobody, refused},
      {R"({"op":"stop"})", other.who, refused},
      {R"({"op":"forget"})", other.who, refused},
      {R"({"op":"update","envelope":{},"path":"/x"})", other.who, refused},
      {R"({"op":"STOP"})", other.who, response{false, false, 0, "unknown op", ""}.encode()},
  };
  for (const auto& c : cases) {
    FakeRunner engine;
    EXPECT_EQ(dispatch(c.line, engine, c.caller).encode(), c.reply) << c.line;
    for (const auto& call : engine.calls) EXPECT_EQ(call, "running") << c.line;
  }
  EXPECT_NE(log.find(" start refused: image "), std::string::npos) << log;
  EXPECT_NE(log.find(" is not \"/nowhere/QOX\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" start refused: client process unknown\n"), std::string::npos) << log;
  for (const char* op : {"stop", "forget", "update"}) {
    EXPECT_NE(log.find(std::string(" ") + op + " refused: image "), std::string::npos) << op;
  }
  EXPECT_EQ(log.find("status refused"), std::string::npos);
  EXPECT_EQ(log.find("STOP refused"), std::string::npos);
}

TEST_F(DispatchTest, TheRunningEngineIsTheUsersWhoStartedIt) {
  // This process as the app (not elevated), and as an elevated caller.
  installedAppPath = std::filesystem::read_symlink("/proc/self/exe").string();
  const SocketPairCaller app(false);
  const SocketPairCaller elevated(true);
  ASSERT_EQ(app.identity, std::nullopt);
  ASSERT_EQ(elevated.identity, std::nullopt);
  const std::string self = app.who.sid;
  const std::string start = R"({"op":"start","config_path":"/c.json"})";
  struct Case {
    std::string name;
    const peer& caller;
    std::string owner;  // of the running engine
    std::string reply;
  };
  const Case cases[] = {
      {"the same user", app.who, self, response{false, true, 42, "already running", ""}.encode()},
      {"another user", app.who, "S-1-22-1-4000000001",
       response{false, true, 42, "the tunnel belongs to another user", ""}.encode()},
      {"an elevated caller", elevated.who, "S-1-22-1-4000000001",
       response{false, true, 42, "already running", ""}.encode()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner engine;
    engine.status = {true, 42, "", c.owner};
    EXPECT_EQ(dispatch(start, engine, c.caller).encode(), c.reply);
    // Stop and forget leave the decision to the runner, which knows the engine it would end.
    engine.stopResult = engine.forgetResult = std::string(belongsToAnotherUser);
    const std::string refused =
        response{false, false, 0, std::string(belongsToAnotherUser), ""}.encode();
    EXPECT_EQ(dispatch(R"({"op":"stop"})", engine, c.caller).encode(), refused);
    EXPECT_EQ(dispatch(R"({"op":"forget"})", engine, c.caller).encode(), refused);
    ASSERT_EQ(engine.requesters.size(), 2u);
    for (const EngineRequester& requester : engine.requesters) {
      EXPECT_EQ(requester.user, c.caller.sid);
      EXPECT_EQ(requester.anyEngine, c.caller.elevated);
    }
  }
  EXPECT_EQ(log, "") << "a caller of another user's tunnel is the app all the same";
}

TEST_F(DispatchTest, OnlyStartAndUpdateReadTheCallersProfile) {
  const SocketPairCaller connected(true, false);
  ASSERT_EQ(connected.identity, std::nullopt);
  ASSERT_EQ(connected.who.home, "");
  const SocketPairCaller full(true);
  ASSERT_EQ(full.identity, std::nullopt);
  // A user the password database does not know: only the operations on its files fail.
  peer unknown = connected.who;
  unknown.sid = "S-1-22-1-4000000000";
  const std::string refused = response{false, false, 0, "client is not the QOX app", ""}.encode();
  const std::string start = R"({"op":"start","config_path":"/c.json","selected":"qox"})";
  struct Case {
    std::string name;
    const peer& caller;
    std::string line;
    std::string reply;
    std::string startedFor;
  };
  const Case cases[] = {
      {"start", connected.who, start, response{true, true, 77, "", ""}.encode(), full.who.home},
      {"status, unknown user", unknown, R"({"op":"status"})",
       response{true, false, 0, "", build}.encode(), ""},
      {"stop, unknown user", unknown, R"({"op":"stop"})", response{true, false, 0, "", ""}.encode(),
       ""},
      {"start, unknown user", unknown, start, refused, ""},
      {"update, unknown user", unknown, R"({"op":"update","envelope":{},"path":"/x"})", refused,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner engine;
    EXPECT_EQ(dispatch(c.line, engine, c.caller).encode(), c.reply);
    EXPECT_EQ(engine.startedFor, c.startedFor);
  }
  for (const char* op : {"start", "update"}) {
    EXPECT_NE(log.find(std::string(" ") + op +
                       " refused: client profile: no account for uid 4000000000\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("stop refused"), std::string::npos) << log;
}

}  // namespace
}  // namespace qox::helper
