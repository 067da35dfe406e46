/*
 * Runs WindowsTunnelEngine against a fake helper, a fake control API and a fake clock, while its
 * configuration file is really written and deleted in a temporary folder. A test scripts the
 * fakes, completes an engine call through run() or failure(), and then compares the published
 * statuses, the helper requests in transport->calls and the elapsed time. Reading published()
 * empties the list, so it is called after the setup to leave just the statuses of the step under
 * test. Tests about overlapping work start the coroutines themselves and move the clock by hand.
 */
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/engine/engine_error.h"
#include "core/engine/profile_digest.h"
#include "core/profile/profile_builder.h"
#include "core/runtime/format_error.h"
#include "tests/support/temp_dir.h"
#include "tests/windows_engine/drive.h"
#include "tests/windows_engine/engine_fakes.h"
#include "windows_engine/clash_api_error.h"
#include "windows_engine/user_config_file.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::driveWithTime;
using testing::FakeClashApi;
using testing::FakeHelperTransport;

// Compared as text with the calls the fake helper records, so spacing and key order count.
constexpr const char* kStatus = R"({"op":"status"})";
constexpr const char* kStop = R"({"op":"stop"})";

// Port 9191 and this secret differ from the engine's defaults, so a client built with them must
// have taken them from the configuration.
const char* kConfiguration =
    R"({"log":{"level":"warn"},"outbounds":[{"type":"selector","tag":"qox","outbounds":["nl","de"]}],)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9191","secret":"s3cret"}}})";

// A file that cannot be opened gives an empty string, which then fails the text comparison in the
// test.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a published status looks like, for comparing sequences.
std::string describe(const TunnelStatusPtr& status) {
  std::string text(tunnelStateName(status->state));
  if (status->error) text += "(" + *status->error + ")";
  if (status->since) text += "@since";
  return text;
}

class WindowsTunnelEngineTest : public testing::TempDirTest {
 protected:
  WindowsTunnelEngineTest() {
    // The listener is attached before a test can call the engine, so the very first status of an
    // operation is seen.
    engine = makeEngine();
    subscription = engine->statusStream().listen(
        [this](const TunnelStatusPtr& status) { seen.push_back(describe(status)); });
    // The file the helper is handed must hold the text when the helper reads it.
    transport->onStart = [this](const Json& request) {
      handed = readFile(request["config_path"].get<std::string>());
    };
  }

  // An engine over the fakes of this test; without a port check it keeps the default port.
  std::unique_ptr<WindowsTunnelEngine> makeEngine(
      WindowsTunnelEngine::ControlPortChooser choose = {}) {
    return std::make_unique<WindowsTunnelEngine>(
        scheduler, WindowsTunnelEngine::Dependencies{
                       transport,
                       [this](int port, const std::string& secret) -> std::shared_ptr<ClashApi> {
                         // Each client the engine asks for is noted with its port and secret, yet
                         // all of them are the same fake, so a test can script api before the
                         // start creates a client.
                         made.emplace_back(port, secret);
                         return api;
                       },
                       [this](std::string_view text) -> fs::path {
                         // The thread is noted on every write, so a test can tell whether the file
                         // work left the main thread. The failure texts are looked up at call
                         // time, which lets a test set them after the engine was built.
                         writerThread = QThread::currentThread();
                         if (writeFailure) throw UserConfigError(*writeFailure);
                         return writeUserConfig(text, {.base = temp.path()});
                       },
                       [this](const fs::path& path) {
                         if (deleteFailure) throw UserConfigError(*deleteFailure);
                         deleteUserConfig(path);
                       },
                       std::move(choose),
                   });
  }

  fs::path configPath() const { return temp.path() / "QOX" / "config.json"; }

  // The fake clock moves on while the task waits, so a start that times out after its full wait
  // takes next to no real time.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return driveWithTime(std::move(task), scheduler);
  }

  // The code and message of the EngineError the task fails with.
  std::pair<std::string, std::string> failure(QCoro::Task<> task) {
    // Only EngineError is turned into a pair. Another exception type leaves this function and
    // fails the test, so an error that was not wrapped cannot pass as an expected one.
    try {
      run(std::move(task));
    } catch (const EngineError& e) {
      // Statuses travel as scheduled work; running it here delivers the error status before the
      // test looks.
      scheduler.runPending();
      return {e.code(), e.describe()};
    }
    return {"none", ""};
  }

  // Delivers statuses still queued, then hands over the list and leaves it empty for the next
  // step.
  std::vector<std::string> published() {
    scheduler.runPending();
    return std::exchange(seen, {});
  }

  QCoro::Task<> startWith(const char* tag = "auto") {
    return engine->start(Json::parse(kConfiguration), EngineOptions{tag});
  }

  testing::FakeScheduler scheduler;
  std::shared_ptr<FakeHelperTransport> transport = std::make_shared<FakeHelperTransport>();
  std::shared_ptr<FakeClashApi> api = std::make_shared<FakeClashApi>(scheduler);
  // Port and secret of each control API client the engine has requested, in order.
  std::vector<std::pair<int, std::string>> made;
  std::optional<std::string> writeFailure;
  std::optional<std::string> deleteFailure;
  // The file's content at the moment the start request reached the helper; empty means that no
  // start handed a file over.
  std::string handed;
  QThread* writerThread = nullptr;
  // Declared after the scheduler and the fakes, so the engine is destroyed while they still exist.
  std::unique_ptr<WindowsTunnelEngine> engine;
  std::vector<std::string> seen;
  // Declared last and therefore destroyed first, while the list its callback appends to is still
  // there.
  Subscription subscription;
};

TEST_F(WindowsTunnelEngineTest, StartHandsTheFileOverWaitsAndPublishesConnected) {
  // The helper reports sing-box running at the third status after the start, and the control API
  // answers at its third call. Each phase so waits twice for 200 ms, 800 ms in all.
  transport->pollsUntilRunning = 2;
  api->up = [this] { return api->upCalls >= 3; };
  run(startWith());

  EXPECT_EQ(published(), (std::vector<std::string>{"connecting", "connected@since"}));
  EXPECT_EQ(engine->status()->since, scheduler.now());
  // Handed text, digest and this dump must agree byte for byte, since the digest later identifies
  // the applied profile.
  const std::string text = Json::parse(kConfiguration).dump();
  EXPECT_EQ(handed, text) << "the configuration's compact text, exactly";
  EXPECT_NE(writerThread, nullptr);
  EXPECT_NE(writerThread, QThread::currentThread())
      << "the text is made and written on a worker, not on the UI thread";
  EXPECT_FALSE(fs::exists(configPath())) << "deleted once the helper answered";
  EXPECT_EQ(engine->applied(), (AppliedProfile{profileDigest(text), "auto", 9191}));
  EXPECT_EQ(made, (std::vector<std::pair<int, std::string>>{{9191, "s3cret"}}));
  EXPECT_TRUE(api->selects.empty()) << "auto keeps the selector's own default";
  // The first status asks whether an engine was left running. After the start come three polls,
  // the third one successful, and then one status for each of the two unanswered control API
  // calls.
  const std::vector<std::string> expected = {
      "isInstalled", kStatus,
      R"({"op":"start","config_path":)" + Json(configPath().string()).dump() + R"(,"selected":"auto"})",
      kStatus, kStatus, kStatus,
      // Each control-API poll that goes unanswered asks whether sing-box still runs.
      kStatus, kStatus};
  EXPECT_EQ(transport->calls, expected);
  EXPECT_EQ(scheduler.elapsed(), 2 * WindowsTunnelEngine::kPollInterval * 2)
      << "two polls of sing-box and two of the control API, 200 ms apart";
}

TEST_F(WindowsTunnelEngineTest, ABuiltProfileGoesOutAsItsOwnTextAndAMissingBlockIsAdded) {
  // This configuration has no experimental block, so the engine has to supply the listener and the
  // secret itself.
  Json configuration = Json::parse(R"({"route":{"rule_set":null,"final":"qox"}})");
  const BuiltProfile built(configuration, true);
  run(engine->start(built, EngineOptions{"auto"}));

  Json withApi = configuration;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first, 9090);
  EXPECT_EQ(made[0].second.size(), 32u) << "the engine's own secret";
  // The secret is not known in advance, so the expected block takes it from the client that was
  // created. The block goes in last, and ordered JSON keeps it there, which the text comparison
  // relies on.
  withApi["experimental"] = {
      {"clash_api", {{"external_controller", "127.0.0.1:9090"}, {"secret", made[0].second}}}};
  // The expectation comes from a second BuiltProfile's text() and not from dump(), because the
  // built form differs from the plain JSON by the list put into it.
  const std::string text = BuiltProfile(withApi, true).text();
  EXPECT_EQ(handed, text) << "the Russian list spliced in";
  EXPECT_EQ(engine->applied()->digest, profileDigest(text));

  run(engine->stop());
  run(engine->start(built, EngineOptions{"auto"}));
  // A second start must reuse the secret, although the configuration again brings none.
  EXPECT_EQ(made[1].second, made[0].second) << "one secret for the engine's life";
}

// The control API moves off the default listener only when another program holds that port,
// and only when the listener is the app's own choice: a configuration naming its address keeps
// it. Every client of the run then uses the configuration's port.
TEST_F(WindowsTunnelEngineTest, TheDefaultControlPortMovesWhenTakenAndANamedOneStays) {
  struct Case {
    const char* name;
    const char* controller;  // the configuration's external_controller; none: no block
    int chosen;              // what the port check gives for 9090
    std::string handed;      // the external_controller handed to the helper
    int port;                // the control API's port for the run
    bool checked;            // whether the default port was checked
  };
  // Just the first three rows ask for a port: the builder's own listener text twice and the
  // missing block once. The [::1] row shares port 9090 but names another address, so it counts as
  // the user's choice and stays.
  const Case cases[] = {
      // The listener the profile builder writes.
      {"default listener, 9090 free", kControlApiListener, 9090, "127.0.0.1:9090", 9090, true},
      {"default listener, 9090 taken", kControlApiListener, 41234, "127.0.0.1:41234", 41234, true},
      {"no block, 9090 taken", nullptr, 41234, "127.0.0.1:41234", 41234, true},
      {"own address", "127.0.0.1:9191", 41234, "127.0.0.1:9191", 9191, false},
      {"own address on 9090 of [::1]", "[::1]:9090", 41234, "[::1]:9090", 9090, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> checked;
    // The check answers with the row's port whatever it is asked, and notes the question, so an
    // unexpected check is noticed even where the result would be the same.
    auto moving = makeEngine([&checked, &c](int preferred) {
      checked.push_back(preferred);
      return c.chosen;
    });
    Json configuration = Json::parse(R"({"route":{"final":"qox"}})");
    if (c.controller) {
      configuration["experimental"]["clash_api"] = {{"external_controller", c.controller},
                                                    {"secret", "s3cret"}};
    }
    // Clients of earlier rows are dropped, so the size check below counts this start alone.
    made.clear();
    run(moving->start(configuration, EngineOptions{"de"}));
    run(moving->stop());

    // Everything is compared after the stop, which works because applied() still describes the
    // last start then.
    const Json sent = Json::parse(handed);
    EXPECT_EQ(sent["experimental"]["clash_api"]["external_controller"], c.handed);
    EXPECT_EQ(checked, c.checked ? std::vector<int>{9090} : std::vector<int>{});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, c.port) << "the engine's own client (select, totals)";
    EXPECT_EQ(moving->applied()->controlPort, c.port) << "what every other client reads";
    EXPECT_EQ(moving->applied()->digest, profileDigest(handed));
    moving->dispose();
  }
}

TEST_F(WindowsTunnelEngineTest, AChosenTagIsSelectedBeforeConnected) {
  // The state is tested inside the callback, as only this moment shows that the choice was made
  // before connected was published.
  api->onSelect = [this](const std::string&) {
    EXPECT_EQ(engine->status()->state, TunnelState::connecting);
  };
  run(startWith("nl"));
  EXPECT_EQ(api->selects, std::vector<std::string>{"nl"});
  EXPECT_EQ(published(), (std::vector<std::string>{"connecting", "connected@since"}));
  EXPECT_EQ(engine->applied()->selected, "nl");
}

TEST_F(WindowsTunnelEngineTest, AnEngineLeftRunningIsStoppedFirstWhateverTheStopSays) {
  // The helper reports a sing-box left from before, which makes the start ask for a stop first.
  transport->running = true;
  transport->handler = [this](const Json& request) {
    // The stop is refused with ok false. The start must carry on regardless, and the order checked
    // below is isInstalled, status, stop, start.
    if (request["op"] == "stop") return HelperReply{false, true, 1, "sing-box did not exit", ""};
    return transport->standard(request);
  };
  run(startWith());
  ASSERT_GE(transport->calls.size(), 4u);
  EXPECT_EQ(transport->calls[1], kStatus);
  EXPECT_EQ(transport->calls[2], kStop);
  EXPECT_EQ(Json::parse(transport->calls[3])["op"], "start");
  EXPECT_EQ(engine->status()->state, TunnelState::connected);
}

TEST_F(WindowsTunnelEngineTest, AMissingHelperPublishesOnlyTheError) {
  // An absent helper ends the start before connecting is published, a file is written or a request
  // is sent.
  transport->pipe = FakeHelperTransport::Pipe::absent;
  EXPECT_EQ(failure(startWith()), std::make_pair(std::string("helper_missing"),
                                                 std::string("the QOX helper is not installed")));
  EXPECT_EQ(published(), std::vector<std::string>{"error(the QOX helper is not installed)"});
  EXPECT_FALSE(fs::exists(temp.path() / "QOX")) << "nothing written";
  EXPECT_FALSE(engine->applied());
  EXPECT_EQ(transport->calls, std::vector<std::string>{"isInstalled"});

  // A refusing pipe makes the installation check throw instead of answering no; the caller still
  // gets the same error code.
  transport->pipe = FakeHelperTransport::Pipe::refusing;
  EXPECT_EQ(failure(startWith()).first, "helper_missing");
}

TEST_F(WindowsTunnelEngineTest, AConfigurationWithoutReadableSettingsFailsBeforeAnything) {
  // An array where an object belongs makes the settings unreadable. The FormatError reaches the
  // caller as it is, neither wrapped in an EngineError nor published as a status.
  EXPECT_THROW(run(engine->start(Json::parse(R"({"experimental":[]})"), {})), FormatError);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(transport->calls.empty());
}

// One way for a start to fail. The script prepares the helper, the control API and the writer's
// failure text; message is expected both in the exception and in the published error, and elapsed
// is the fake time from start to failure, 0 s where nothing is waited for.
struct StartFailure {
  const char* name;
  std::function<void(FakeHelperTransport&, FakeClashApi&, std::optional<std::string>&)> script;
  std::string message;
  Duration elapsed;
  bool written;  // whether the helper was handed a file
};

class StartFailureTest : public WindowsTunnelEngineTest,
                         public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, PublishesTheTextStopsTheHelperAndLeavesNoFile) {
  const StartFailure& c = GetParam();
  c.script(*transport, *api, writeFailure);
  // The tag is nl rather than auto, because auto sends no select and the SelectRefused row would
  // then not fail.
  EXPECT_EQ(failure(startWith("nl")), std::make_pair(std::string("start_failed"), c.message));
  EXPECT_EQ(published(), (std::vector<std::string>{"connecting", "error(" + c.message + ")"}));
  // This holds even for rows in which no file was written or the helper never took the start.
  EXPECT_EQ(transport->calls.back(), kStop) << "the helper is always asked to stop";
  EXPECT_FALSE(fs::exists(configPath()));
  // The content is captured as the start request is handled, so an empty string means that the
  // start failed earlier.
  EXPECT_EQ(!handed.empty(), c.written);
  EXPECT_EQ(scheduler.elapsed(), c.elapsed);
  EXPECT_TRUE(engine->applied()) << "kept after a failed start";
  EXPECT_TRUE(engine->recentLog().empty());
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "no traffic tick";
}

const auto kTenSeconds = WindowsTunnelEngine::kStartWait;

INSTANTIATE_TEST_SUITE_P(
    Rows, StartFailureTest,
    ::testing::Values(
        StartFailure{"WriteFails",
                     [](auto&, auto&, auto& write) { write = "could not create config.json"; },
                     "could not create config.json", 0s, false},
        StartFailure{"StatusRequestFails",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       // Only status requests fail; the rest go to the standard answers, so the
                       // closing stop still works. The failure hits the status before the start,
                       // and no file is handed over.
                       t.handler = [&t](const Json& r) -> HelperReply {
                         if (r["op"] == "status")
                           throw HelperUnavailable("the QOX helper is not running");
                         return t.standard(r);
                       };
                     },
                     "the QOX helper is not running", 0s, false},
        StartFailure{"StartReplyIsNoJson",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       t.handler = [&t](const Json& r) -> HelperReply {
                         // Parsing this text throws the JSON library's own exception, as a reply
                         // that is not JSON would. It shows that the engine turns exceptions other
                         // than HelperUnavailable into start_failed as well.
                         if (r["op"] == "start") (void)!Json::parse("ok").is_null();
                         return t.standard(r);
                       };
                     },
                     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                     "error while parsing value - invalid literal; last read: 'o'",
                     0s, false},
        StartFailure{"HelperRefuses",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       t.handler = [&t](const Json& r) -> HelperReply {
                         if (r["op"] == "start") {
                           // This handler answers the start itself and bypasses standard(), so it
                           // calls onStart by hand to have the handed file recorded.
                           t.onStart(r);
                           return {false, false, 0, "config rejected: no inbounds", ""};
                         }
                         return t.standard(r);
                       };
                     },
                     "config rejected: no inbounds", 0s, true},
        StartFailure{"HelperRefusesWithoutText",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       t.handler = [&t](const Json& r) -> HelperReply {
                         if (r["op"] == "start") {
                           t.onStart(r);
                           // An empty reply has ok false and no error text, so the engine has to
                           // supply a message of its own.
                           return {};
                         }
                         return t.standard(r);
                       };
                     },
                     "the helper refused to start sing-box", 0s, true},
        StartFailure{"SingBoxNeverRuns",
                     [](FakeHelperTransport& t, auto&, auto&) { t.pollsUntilRunning = 1000; },
                     "timed out waiting for sing-box to start", kTenSeconds, true},
        StartFailure{"SingBoxExitsAtOnce",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       // At 200 ms a poll, ten seconds allow about 50 polls, so 1000 is out of
                       // reach. What ends this start is the exit text in the first poll, hence no
                       // elapsed time.
                       t.pollsUntilRunning = 1000;
                       t.exitText = "exit status 1";
                     },
                     std::string("sing-box exited (exit status 1) \u2014 see ") +
                         WindowsTunnelEngine::kSingBoxLog,
                     0s, true},
        StartFailure{"PipeFailsWhilePolling",
                     [](FakeHelperTransport& t, auto&, auto&) {
                       t.handler = [&t](const Json& r) -> HelperReply {
                         // The status before the start must succeed; only the polls after an
                         // accepted start fail.
                         if (r["op"] == "status" && t.starting) {
                           throw HelperUnavailable("the QOX helper closed without a reply");
                         }
                         return t.standard(r);
                       };
                     },
                     "the QOX helper closed without a reply", 0s, true},
        // sing-box seen running, then gone (it could not listen): the start ends at the next
        // control-API poll, not at the wait's deadline.
        StartFailure{"SingBoxExitsWhileTheControlApiIsAwaited",
                     [](FakeHelperTransport& t, FakeClashApi& api, auto&) {
                       api.up = [] { return false; };
                       t.handler = [&t](const Json& r) -> HelperReply {
                         if (r["op"] != "status" || !t.starting) return t.standard(r);
                         // The first poll after the start reports running and moves the engine on
                         // to the control API. The next status, asked after the first unanswered
                         // call, reports the exit, so the start fails before a single interval has
                         // passed.
                         if (++t.polls == 1) return {true, true, 4242, "", "2072"};
                         return {true, false, 0, "exit status 1", "2072"};
                       };
                     },
                     std::string("sing-box exited (exit status 1) \u2014 see ") +
                         WindowsTunnelEngine::kSingBoxLog,
                     0s, true},
        // A pipe that fails while the control API is awaited leaves the wait to its deadline.
        StartFailure{"PipeFailsWhileTheControlApiIsAwaited",
                     [](FakeHelperTransport& t, FakeClashApi& api, auto&) {
                       api.up = [] { return false; };
                       t.handler = [&t](const Json& r) -> HelperReply {
                         if (r["op"] != "status" || !t.starting) return t.standard(r);
                         // Again running once, then the pipe breaks. A status that cannot be asked
                         // proves no exit, so the message at the end is the control API's timeout
                         // and not the pipe's error.
                         if (++t.polls == 1) return {true, true, 4242, "", "2072"};
                         throw HelperUnavailable("the QOX helper closed without a reply");
                       };
                     },
                     "timed out waiting for the clash api", kTenSeconds, true},
        StartFailure{"ControlApiNeverAnswers",
                     [](auto&, FakeClashApi& api, auto&) { api.up = [] { return false; }; },
                     "timed out waiting for the clash api", kTenSeconds, true},
        StartFailure{"SelectRefused",
                     [](auto&, FakeClashApi& api, auto&) {
                       // The refusal comes after sing-box and the control API are both up, and its
                       // text must arrive unchanged.
                       api.onSelect = [](const std::string& tag) {
                         throw ClashApiError("select " + tag +
                                             " failed: HTTP 400 {\"message\":\"x\"}");
                       };
                     },
                     "select nl failed: HTTP 400 {\"message\":\"x\"}", 0s, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTunnelEngineTest, AControlApiSlowerThanSingBoxFailsAfterBothWaits) {
  // Ten polls of 200 ms make the 2 s. The control API then gets its full wait on top, so the two
  // phases do not share one deadline.
  transport->pollsUntilRunning = 10;  // sing-box runs after 2 s
  api->up = [] { return false; };
  EXPECT_EQ(failure(startWith()).second, "timed out waiting for the clash api");
  EXPECT_EQ(scheduler.elapsed(), 2s + WindowsTunnelEngine::kStartWait);
}

TEST_F(WindowsTunnelEngineTest, AFileThatCannotBeDeletedLeavesAWarnLine) {
  // The start still has to succeed, as run() would pass on an exception; the failed deletion shows
  // in the log alone. The timestamp comes from the fake clock, which has not moved.
  deleteFailure = "could not delete config.json: Permission denied";
  run(startWith());
  const auto log = engine->recentLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "2026-12-15T12:00:00.000Z WARN user config not removed: could not delete config.json: "
            "Permission denied");
}

TEST_F(WindowsTunnelEngineTest, TheWarnLogKeepsTheNewest200Lines) {
  deleteFailure = "x";
  // Each start fails to delete its file and adds one line, three in all.
  for (int i = 0; i < 3; ++i) run(startWith());
  const auto copy = engine->recentLog();

  transport->handler = [](const Json&) { return HelperReply{false, false, 0, "unknown op", ""}; };
  // Moves the clock by a fraction of a millisecond, which makes the timestamp show six decimals
  // where a whole millisecond shows three.
  scheduler.advance(1500us);
  // Three older lines and 201 new ones make 204. Keeping 200 drops the three and the first of the
  // new, so all that remain must be the same text.
  for (int i = 0; i < 201; ++i) run(engine->forget());
  EXPECT_EQ(copy.size(), 3u) << "a copy that later warnings do not change";
  const auto log = engine->recentLog();
  ASSERT_EQ(log.size(), 200u);
  for (const auto& line : log) {
    EXPECT_EQ(line,
              "2026-12-15T12:00:00.001500Z WARN the QOX service predates forget; its config copy "
              "and log stay");
  }
}

TEST_F(WindowsTunnelEngineTest, BaselineTotalsThatFailDoNotFailTheStart) {
  int reads = 0;
  api->readTotals = [&]() -> ClashTotals {
    // The first read is the baseline taken during the start. Its failure leaves both bases at 0,
    // so the first tick reports the full totals.
    if (++reads == 1) throw ClashApiError("connections: HTTP 500");
    return {300, 100};
  };
  std::vector<TunnelStats> samples;
  auto stats = engine->statsStream().listen([&](const TunnelStats& s) { samples.push_back(s); });
  run(startWith());
  EXPECT_EQ(engine->status()->state, TunnelState::connected);
  scheduler.advance(WindowsTunnelEngine::kTrafficInterval);
  scheduler.runPending();
  // Totals and samples list the two counters in opposite order: {300, 100} comes out as {100,
  // 300}.
  EXPECT_EQ(samples, (std::vector<TunnelStats>{{100, 300}})) << "deltas from bases of 0";
}

TEST_F(WindowsTunnelEngineTest, TicksPublishDeltasEverySecondAndABackwardCounterGivesZero) {
  // The first reading is the base. The next gives 1500 - 1000 = 500 and 700 - 500 = 200; in the
  // last, 1200 lies below 1500 and gives 0 instead of -300, while the other counter adds 200.
  std::vector<ClashTotals> readings = {{1000, 500}, {1500, 700}, {1200, 900}};
  std::size_t next = 0;
  // Further reads repeat the last reading instead of running past the end of the list.
  api->readTotals = [&] { return readings[std::min(next++, readings.size() - 1)]; };
  std::vector<TunnelStats> samples;
  auto stats = engine->statsStream().listen([&](const TunnelStats& s) { samples.push_back(s); });
  run(startWith());
  scheduler.advance(999ms);
  scheduler.runPending();
  EXPECT_TRUE(samples.empty()) << "the first tick comes 1 s after connected";
  scheduler.advance(1ms);
  scheduler.advance(1s);
  scheduler.runPending();
  EXPECT_EQ(samples, (std::vector<TunnelStats>{{200, 500}, {200, 0}}));
}

TEST_F(WindowsTunnelEngineTest, AnIdleTunnelHoldsNoTimerAndOnlyItsWatchConnection) {
  run(startWith());
  published();
  // Counts are noted after the start, which reads totals and calls the helper itself; a whole hour
  // may then add nothing to either.
  const int reads = api->totalsCalls;
  const std::size_t calls = transport->calls.size();
  EXPECT_TRUE(api->watching());
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "no stats listener: no traffic tick";
  scheduler.advance(1h);
  EXPECT_EQ(api->totalsCalls, reads);
  EXPECT_EQ(transport->calls.size(), calls);
  EXPECT_EQ(api->watchesMade, 1);
  EXPECT_TRUE(published().empty());
}

// When the watch connection ends, the engine looks as the traffic tick looks: totals first,
// the helper only when they fail. It watches again while sing-box runs.
struct WatchEndCase {
  const char* name;
  // Whether the control API still gives totals, and below it whether the helper reports sing-box
  // running. The second matters only when the first is false.
  bool totalsAnswer;
  bool helperRuns;
  std::vector<std::string> published;
  bool watchesAgain;
};

class WatchEndTest : public WindowsTunnelEngineTest,
                     public ::testing::WithParamInterface<WatchEndCase> {};

TEST_P(WatchEndTest, LooksOnceAndWatchesAgainWhileSingBoxRuns) {
  const WatchEndCase& c = GetParam();
  run(startWith());
  published();
  scheduler.advance(5s);
  if (!c.totalsAnswer) {
    api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  }
  // Both flags are cleared, so the helper's status no longer reports a running or starting
  // sing-box.
  if (!c.helperRuns) transport->running = transport->starting = false;
  const std::size_t calls = transport->calls.size();
  api->endWatch();
  scheduler.runPending();
  EXPECT_EQ(published(), c.published);
  EXPECT_EQ(transport->calls.size() - calls, c.totalsAnswer ? 0u : 1u)
      << "the helper is asked only when the totals fail";
  EXPECT_EQ(api->watching(), c.watchesAgain);
  // One watch comes from the start; a second is made only when the look found the tunnel alive.
  EXPECT_EQ(api->watchesMade, c.watchesAgain ? 2 : 1);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  // A reported death also drops the control API client, so a later select fails without reaching
  // the API.
  if (!c.watchesAgain) {
    EXPECT_EQ(
        failure(engine->select("de")),
        std::make_pair(std::string("select_failed"), std::string("the tunnel is not running")));
  }
}

// Failing totals alone are no death. Only the row in which the helper also reports sing-box gone
// publishes an error and gives up the watch.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchEndTest,
    ::testing::Values(
        WatchEndCase{"TotalsAnswer", true, true, {}, true},
        WatchEndCase{"AFailingControlApiWhileSingBoxRunsIsNoDeath", false, true, {}, true},
        WatchEndCase{"SingBoxEnded", false, false, {"error(the tunnel stopped)"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTunnelEngineTest, AWatchThatCannotHoldLooksAtMostOnceASecond) {
  run(startWith());
  published();
  const int reads = api->totalsCalls;
  // From now on a new watch does not hold, so each look leads to another attempt and the engine
  // has to space them out.
  api->refuseWatch = true;
  api->endWatch();
  scheduler.runPending();
  EXPECT_EQ(api->totalsCalls, reads + 1) << "the first end is looked at at once";
  scheduler.advance(10s);
  // One look at once and one in each of the ten seconds: eleven reads more than before.
  EXPECT_EQ(api->totalsCalls, reads + 1 + 10);
  EXPECT_TRUE(published().empty());

  // Once the helper confirms the end, the retries must stop as well, which the empty timer count
  // below shows.
  transport->running = transport->starting = false;
  api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  scheduler.advance(1s);
  EXPECT_EQ(published(), std::vector<std::string>{"error(the tunnel stopped)"});
  scheduler.advance(5s);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(WindowsTunnelEngineTest, TrafficTicksRunWhileTheStatsStreamHasAListener) {
  // The n-th read gives {100n, 10n}, so neighbouring reads differ by {100, 10} and each sample
  // must be {10, 100}.
  api->readTotals = [n = 0]() mutable { return ClashTotals{100 * ++n, 10 * n}; };
  run(startWith());
  std::vector<TunnelStats> samples;
  scheduler.advance(3s);
  // The listener arrives 3 s after the connection; ticking starts with it, and the two seconds
  // that follow bring two samples.
  auto stats = engine->statsStream().listen([&](const TunnelStats& s) { samples.push_back(s); });
  scheduler.advance(2s);
  scheduler.runPending();
  EXPECT_EQ(samples, (std::vector<TunnelStats>{{10, 100}, {10, 100}}));
  // Cancelling the one listener must end the timer at once, not at the next tick.
  stats.cancel();
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  const int reads = api->totalsCalls;
  scheduler.advance(5s);
  EXPECT_EQ(api->totalsCalls, reads);
  EXPECT_TRUE(api->watching()) << "the watch goes on without the ticks";
}

TEST_F(WindowsTunnelEngineTest, AStoppedTunnelWatchesNothing) {
  run(startWith());
  // With a listener attached the traffic timer is running, so the stop has both a timer and a
  // watch to end.
  auto stats = engine->statsStream().listen([](const TunnelStats&) {});
  run(engine->stop());
  published();
  EXPECT_FALSE(api->watching());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  auto later = engine->statsStream().listen([](const TunnelStats&) {});
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "a listener without a connection starts nothing";
}

TEST_F(WindowsTunnelEngineTest, ADeadTunnelIsReportedOnceByTheTicksOnlyWhenTheHelperSaysSo) {
  auto stats = engine->statsStream().listen([](const TunnelStats&) {});
  run(startWith());
  published();
  api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  // Three ticks fail to read totals, but the helper still reports sing-box running, so nothing is
  // published.
  scheduler.advance(3s);
  EXPECT_TRUE(published().empty()) << "a failing control API while sing-box runs is no death";

  transport->running = transport->starting = false;
  scheduler.advance(1s);
  EXPECT_EQ(published(), std::vector<std::string>{"error(the tunnel stopped)"});
  const int reads = api->totalsCalls;
  // Ending the watch after the death must not cause another look, since the connection it belonged
  // to is already closed.
  api->endWatch();
  scheduler.advance(5s);
  EXPECT_EQ(api->totalsCalls, reads) << "no more ticks, and the watch ended with the client";
  EXPECT_TRUE(published().empty());
}

TEST_F(WindowsTunnelEngineTest, OverlappingLooksReportADeathOnce) {
  auto stats = engine->statsStream().listen([](const TunnelStats&) {});
  run(startWith());
  published();
  // Each read of the totals now waits at a gate of its own, which keeps several looks open at the
  // same time.
  api->holdTotals = true;
  api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  scheduler.advance(2s);
  api->endWatch();
  scheduler.runPending();
  ASSERT_EQ(api->held.size(), 3u) << "two ticks and the look of the ended watch";
  // The helper's answer changes while three looks are pending. After their release each one could
  // find the death, but only the first may report it.
  transport->running = transport->starting = false;
  for (auto& gate : api->held) gate->setValue({});
  scheduler.runPending();
  EXPECT_EQ(published(), std::vector<std::string>{"error(the tunnel stopped)"});
  EXPECT_FALSE(api->watching());
}

TEST_F(WindowsTunnelEngineTest, ALookUnderWayWhenTheUserStopsNeverPublishes) {
  run(startWith());
  published();
  api->holdTotals = true;
  api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  api->endWatch();
  scheduler.runPending();
  ASSERT_EQ(api->held.size(), 1u);
  // The stop completes while the look is still waiting. Released afterwards, the look sees failing
  // totals, and has to notice that its connection is over before it publishes or watches again.
  run(engine->stop());
  api->held[0]->setValue({});
  scheduler.runPending();
  scheduler.advance(3s);
  EXPECT_EQ(published(), std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(api->watching());
}

TEST_F(WindowsTunnelEngineTest, ALookOfAnEarlierConnectionNeverPublishesDuringARestart) {
  run(startWith());
  published();
  api->holdTotals = true;
  api->endWatch();
  scheduler.runPending();
  ASSERT_EQ(api->held.size(), 1u);
  // The old look stays at its gate while later reads fail at once. The restart gets through this,
  // because a failed baseline does not fail a start.
  api->holdTotals = false;
  api->readTotals = []() -> ClashTotals { throw ClashApiError("connections: HTTP 500"); };
  // For three polls the helper reports sing-box as not running. An old look that asked now would
  // take the restart for a death.
  transport->pollsUntilRunning = 3;
  bool restarted = false;
  auto restart = [&]() -> QCoro::Task<> {
    co_await startWith();
    restarted = true;
  };
  // Emptied so that new content marks the moment when the restart has reached the helper.
  handed.clear();
  auto task = restart();
  // The restart's file is written on a worker; then it waits for sing-box, which the helper
  // says is not running yet.
  ASSERT_TRUE(qox::testing::runUntil([&] { return !handed.empty(); }, 10s, &scheduler));
  // Releases the old look in the middle of the restart, while the engine is connecting and the
  // helper says not running.
  api->held[0]->setValue({});
  scheduler.runPending();
  // The limit of 100 steps ends the loop if the restart hangs; the status comparison then fails.
  for (int i = 0; i < 100 && !restarted; ++i) {
    scheduler.advance(WindowsTunnelEngine::kPollInterval);
    scheduler.runPending();
  }
  EXPECT_EQ(published(), (std::vector<std::string>{"connecting", "connected@since"}));
  EXPECT_EQ(api->watchesMade, 2) << "the earlier look does not watch again";
}

TEST_F(WindowsTunnelEngineTest, AStopWaitsForTheStartBeforeIt) {
  transport->pollsUntilRunning = 5;
  bool started = false;
  std::size_t callsWhenStopBegan = 0;
  auto first = [&]() -> QCoro::Task<> {
    co_await startWith();
    started = true;
  };
  auto second = [&]() -> QCoro::Task<> { co_await engine->stop(); };
  // Both calls begin without waiting for each other, so the stop is requested while the start is
  // still under way.
  auto a = first();
  auto b = second();
  transport->handler = [&](const Json& r) {
    // Notes a stop request only after the start has finished. One sent earlier would not be noted
    // by this branch, so a count still at 0 would show that the stop did not wait.
    if (r["op"] == "stop" && started && callsWhenStopBegan == 0) {
      callsWhenStopBegan = transport->calls.size();
    }
    return transport->standard(r);
  };
  // The start's file is written on a worker before it asks the helper anything.
  ASSERT_TRUE(qox::testing::runUntil([&] { return !handed.empty(); }, 10s, &scheduler));
  for (int i = 0; i < 200 && engine->status()->state != TunnelState::disconnected; ++i) {
    scheduler.advance(WindowsTunnelEngine::kPollInterval);
  }
  EXPECT_TRUE(started);
  EXPECT_NE(callsWhenStopBegan, 0u) << "the stop began after the start had ended";
  EXPECT_EQ(published(),
            (std::vector<std::string>{"connecting", "connected@since", "disconnected"}));
}

// One outcome of a stop. An empty handler means the fake's standard answers, and the code none
// stands for a call that did not throw.
struct StopCase {
  const char* name;
  FakeHelperTransport::Pipe pipe;
  std::function<HelperReply(const Json&)> handler;
  std::vector<std::string> published;
  std::string code;
  std::string message;
};

class StopTest : public WindowsTunnelEngineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, PublishesDisconnectedOrTheFailure) {
  const StopCase& c = GetParam();
  run(startWith());
  published();
  // Pipe and handler change only after the start has succeeded, so just the stop meets them.
  transport->pipe = c.pipe;
  transport->handler = c.handler;
  EXPECT_EQ(failure(engine->stop()), std::make_pair(c.code, c.message));
  EXPECT_EQ(published(), c.published);
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "the tick ended";
  // The client is dropped even when the stop fails, so select is refused in every row.
  EXPECT_EQ(failure(engine->select("de")).second, "the tunnel is not running");
}

// An absent helper counts as stopped and gives no error. A helper that refuses the connection or
// the request leaves the outcome open, so the stop fails and the reason is published as an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, StopTest,
    ::testing::Values(
        StopCase{"HelperAbsent",
                 FakeHelperTransport::Pipe::absent,
                 nullptr,
                 {"disconnected"},
                 "none",
                 ""},
        StopCase{"Stopped", FakeHelperTransport::Pipe::open, nullptr, {"disconnected"}, "none", ""},
        StopCase{"Refused",
                 FakeHelperTransport::Pipe::open,
                 [](const Json&) {
                   return HelperReply{false, false, 0, "sing-box did not exit", ""};
                 },
                 {"error(sing-box did not exit)"},
                 "stop_failed",
                 "sing-box did not exit"},
        StopCase{"RequestFails",
                 FakeHelperTransport::Pipe::open,
                 [](const Json&) -> HelperReply {
                   throw HelperUnavailable("could not write to the QOX helper");
                 },
                 {"error(could not write to the QOX helper)"},
                 "stop_failed",
                 "could not write to the QOX helper"},
        StopCase{"PipeThereButRefusing",
                 FakeHelperTransport::Pipe::refusing,
                 nullptr,
                 {"error(could not connect to the QOX helper: Connection refused)"},
                 "stop_failed",
                 "could not connect to the QOX helper: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// One outcome of forget(), set up like a stop case; an empty message means success, and warnLines
// is the expected size of the log.
struct ForgetCase {
  const char* name;
  FakeHelperTransport::Pipe pipe;
  std::function<HelperReply(const Json&)> handler;
  std::vector<std::string> published;
  std::string message;  // of forget_failed; empty for success
  std::size_t warnLines;
};

class ForgetTest : public WindowsTunnelEngineTest,
                   public ::testing::WithParamInterface<ForgetCase> {};

TEST_P(ForgetTest, PublishesDisconnectedOrNothing) {
  const ForgetCase& c = GetParam();
  run(startWith());
  published();
  transport->pipe = c.pipe;
  transport->handler = c.handler;
  const auto outcome = failure(engine->forget());
  if (c.message.empty()) {
    EXPECT_EQ(outcome.first, "none");
  } else {
    EXPECT_EQ(outcome, std::make_pair(std::string("forget_failed"), c.message));
  }
  // A failed forget publishes nothing, unlike a failed stop, which publishes an error; its reason
  // reaches the caller through the exception.
  EXPECT_EQ(published(), c.published);
  EXPECT_EQ(engine->recentLog().size(), c.warnLines);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

// The text "unknown op" is read as a helper that does not know the request: forgetting succeeds
// and leaves one warn line. A refusal with another text fails and leaves the log empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForgetTest,
    ::testing::Values(
        ForgetCase{
            "HelperAbsent", FakeHelperTransport::Pipe::absent, nullptr, {"disconnected"}, "", 0},
        ForgetCase{"Forgotten", FakeHelperTransport::Pipe::open, nullptr, {"disconnected"}, "", 0},
        ForgetCase{"OlderHelper",
                   FakeHelperTransport::Pipe::open,
                   [](const Json&) {
                     return HelperReply{false, false, 0, "unknown op", ""};
                   },
                   {"disconnected"},
                   "",
                   1},
        ForgetCase{"Refused",
                   FakeHelperTransport::Pipe::open,
                   [](const Json&) {
                     return HelperReply{false, false, 0, "client is not the QOX app", ""};
                   },
                   {},
                   "client is not the QOX app",
                   0},
        ForgetCase{"RequestFails",
                   FakeHelperTransport::Pipe::open,
                   [](const Json&) -> HelperReply {
                     throw HelperUnavailable("the QOX helper closed without a reply");
                   },
                   {},
                   "the QOX helper closed without a reply",
                   0},
        ForgetCase{"PipeThereButRefusing",
                   FakeHelperTransport::Pipe::refusing,
                   nullptr,
                   {},
                   "could not connect to the QOX helper: Connection refused",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The state the engine is brought to before the refresh; failed means that a start ended in an
// error.
enum class Reach { disconnected, connected, failed };

struct RefreshCase {
  const char* name;
  Reach state;
  bool helperRunning;
  // The status request itself throws, whatever helperRunning says.
  bool helperFails;
  std::vector<std::string> published;
};

class RefreshStatusTest : public WindowsTunnelEngineTest,
                          public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshStatusTest, PublishesOnlyWhatContradictsTheState) {
  const RefreshCase& c = GetParam();
  if (c.state == Reach::connected) run(startWith());
  if (c.state == Reach::failed) {
    // The pipe is absent just long enough to make a start fail, then opens again so that the
    // refresh can reach the helper.
    transport->pipe = FakeHelperTransport::Pipe::absent;
    failure(startWith());
    transport->pipe = FakeHelperTransport::Pipe::open;
  }
  published();
  transport->running = c.helperRunning;
  transport->starting = false;
  if (c.helperFails) {
    transport->handler = [](const Json&) -> HelperReply {
      throw HelperUnavailable("the QOX helper is not running");
    };
  }
  const TunnelStatusPtr status = run(engine->refreshStatus());
  // The call returns the engine's current status, also when nothing new was published.
  EXPECT_EQ(status, engine->status());
  EXPECT_EQ(published(), c.published);
}

// An error stays as it is whatever the helper reports, so its text is not lost to a refresh. A
// connected engine that cannot ask the helper changes to disconnected, not to an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefreshStatusTest,
    ::testing::Values(
        RefreshCase{"RunningWhileDisconnected", Reach::disconnected, true, false, {"connected"}},
        RefreshCase{"StoppedWhileDisconnected", Reach::disconnected, false, false, {}},
        RefreshCase{"StoppedWhileConnected", Reach::connected, false, false, {"disconnected"}},
        RefreshCase{"UnaskableWhileConnected", Reach::connected, false, true, {"disconnected"}},
        RefreshCase{"RunningWhileConnected", Reach::connected, true, false, {}},
        RefreshCase{"RunningAfterAnError", Reach::failed, true, false, {}},
        RefreshCase{"StoppedAfterAnError", Reach::failed, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTunnelEngineTest, ATunnelFoundRunningHasNoClientAndNoSince) {
  // This engine did not start the tunnel, so it knows neither the starting time nor the control
  // API's port and secret. It can report connected, but it cannot select or name an applied
  // profile.
  transport->running = true;
  run(engine->refreshStatus());
  EXPECT_EQ(published(), std::vector<std::string>{"connected"});
  EXPECT_EQ(failure(engine->select("de")),
            std::make_pair(std::string("select_failed"), std::string("the tunnel is not running")));
  EXPECT_FALSE(engine->applied());
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "no traffic tick";
}

TEST_F(WindowsTunnelEngineTest, SelectChangesOnlyTheAppliedTag) {
  run(startWith());
  published();
  const auto digest = engine->applied()->digest;
  // After a start, auto is sent like any other tag, whereas the start itself sends no select for
  // it.
  run(engine->select("auto"));
  run(engine->select("de"));
  EXPECT_EQ(api->selects, (std::vector<std::string>{"auto", "de"}));
  EXPECT_EQ(engine->applied(), (AppliedProfile{digest, "de", 9191}));

  // A refused select leaves the previous tag applied and the tunnel connected; only the caller
  // learns of the failure.
  api->onSelect = [](const std::string&) { throw ClashApiError("select fr failed: HTTP 400 x"); };
  EXPECT_EQ(
      failure(engine->select("fr")),
      std::make_pair(std::string("select_failed"), std::string("select fr failed: HTTP 400 x")));
  EXPECT_EQ(engine->applied()->selected, "de");
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(engine->status()->state, TunnelState::connected);
}

TEST_F(WindowsTunnelEngineTest, HelperStatusReportsWithoutPublishing) {
  transport->running = true;
  EXPECT_EQ(run(engine->helperStatus()), (HelperStatus{true, 4242, "2072"}));
  transport->handler = [](const Json&) -> HelperReply {
    throw HelperUnavailable("the QOX helper is not running");
  };
  // A helper that cannot be asked gives an empty result instead of an exception.
  EXPECT_EQ(run(engine->helperStatus()), std::nullopt);
  EXPECT_TRUE(published().empty());
}

TEST_F(WindowsTunnelEngineTest, DisposeEndsTheTicksAndTheStreams) {
  std::vector<TunnelStats> samples;
  // The listener would make the ticks run, so the empty list after 3 s shows that dispose() ended
  // them.
  auto stats = engine->statsStream().listen([&](const TunnelStats& s) { samples.push_back(s); });
  run(startWith());
  published();
  engine->dispose();
  scheduler.advance(3s);
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  EXPECT_FALSE(api->watching());
  // A stop still works after dispose() and changes the status, but the closed stream no longer
  // passes it on.
  run(engine->stop());
  EXPECT_TRUE(published().empty()) << "statuses after dispose reach no listener";
  EXPECT_EQ(engine->status()->state, TunnelState::disconnected);
}

}  // namespace
}  // namespace qox::core
