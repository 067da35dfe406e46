#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/network/transport_error.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/format_error.h"
#include "core/runtime/timeout_error.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/windows_engine/scripted_http_server.h"
#include "windows_engine/clash_api_error.h"
#include "windows_engine/http_clash_api.h"

namespace qox::core {
namespace {

using testing::FakeScheduler;
using testing::runTask;
using testing::runUntil;
using testing::ScriptedHttpServer;

// The text a failed call reports: a typed error's text form, or the parser's own.
template <typename T>
std::string failureOf(QCoro::Task<T> task, FakeScheduler& scheduler) {
  // The handlers are tried in order, so a ClashApiError gives its message() before the more
  // general forms are considered. A call that succeeds yields "no failure", which then shows up in
  // the failed comparison instead of passing unnoticed.
  try {
    runTask(std::move(task), &scheduler);
  } catch (const ClashApiError& e) {
    return e.message();
  } catch (const DomainError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

class HttpClashApiTest : public ::testing::Test {
 protected:
  FakeScheduler scheduler;
  ScriptedHttpServer server;
  // Declared last because it is built from the server's port and the scheduler, and members are
  // initialized in the order of declaration. It is also destroyed first, while both still exist.
  HttpClashApi api{server.port(), "sekrit", scheduler};
};

TEST_F(HttpClashApiTest, TotalsReadIntegersAndTakeZeroForAnythingElse) {
  struct Case {
    QByteArray body;
    // Download comes first, then upload: the body with downloadTotal 7 and uploadTotal 5 must give
    // {7, 5}. A string, a fraction such as 1.5, null or a missing key each count as 0 without
    // failing the call.
    ClashTotals totals;
  };
  const Case cases[] = {
      {R"({"uploadTotal":10,"downloadTotal":"x"})", {0, 10}},
      {R"({"downloadTotal":7,"uploadTotal":5,"connections":[]})", {7, 5}},
      {R"({"downloadTotal":1.5,"uploadTotal":null})", {0, 0}},
      {R"({})", {0, 0}},
  };
  for (const auto& c : cases) {
    server.answer(200, c.body);
    EXPECT_EQ(runTask(api.totals(), &scheduler), c.totals) << c.body.toStdString();
  }
  const auto& request = server.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/connections");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sekrit");
}

TEST_F(HttpClashApiTest, TotalsFailWithTheStatusTheFormOrTheParsersText) {
  struct Case {
    int status;
    QByteArray body;
    std::string failure;
  };
  // The status is judged before the body: the 500 answer carries a well-formed object and still
  // fails by its status. In the last case the byte C3 opens a two-byte UTF-8 sequence, but 28
  // cannot continue one.
  const Case cases[] = {
      {500, R"({"uploadTotal":1})", "connections: HTTP 500"},
      {401, R"({"message":"Unauthorized"})", "connections: HTTP 401"},
      {200, "[]", "FormatException: connections is not an object"},
      {200, "\"x\"", "FormatException: connections is not an object"},
      {200, "{\"uploadTotal\":\"\xC3\x28\"}",
       "FormatException: the control API's answer is not UTF-8"},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    EXPECT_EQ(failureOf(api.totals(), scheduler), c.failure) << c.body.toStdString();
  }
  server.answer(200, "nope");
  // Only a fragment is compared, as the rest of the wording belongs to the JSON library.
  EXPECT_NE(failureOf(api.totals(), scheduler).find("parse error"), std::string::npos);
}

TEST_F(HttpClashApiTest, SelectPutsTheTagIntoTheMainSelector) {
  server.answer(204, "");
  runTask(api.select("nl-1"), &scheduler);
  server.answer(200, "{}");
  // Quotes in a tag must arrive escaped in the JSON body, which the check on the last request
  // below confirms.
  runTask(api.select("de \"2\""), &scheduler);

  ASSERT_EQ(server.requests().size(), 2u);
  const auto& request = server.requests().front();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.path, "/proxies/qox");
  EXPECT_EQ(request.body, R"({"name":"nl-1"})");
  EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sekrit");
  EXPECT_EQ(server.requests().back().body, R"({"name":"de \"2\""})");

  server.answer(404, R"({"message":"Resource not found"})");
  // The failure names the tag and the status and carries the answer's body unchanged.
  EXPECT_EQ(failureOf(api.select("nl-1"), scheduler),
            R"(select nl-1 failed: HTTP 404 {"message":"Resource not found"})");
}

TEST_F(HttpClashApiTest, IsUpOnlyFor200AndNeverFails) {
  server.answer(200, R"({"version":"1"})");
  EXPECT_TRUE(runTask(api.isUp(), &scheduler));
  EXPECT_EQ(server.requests().back().path, "/version");
  server.answer(401, R"({"message":"Unauthorized"})");
  EXPECT_FALSE(runTask(api.isUp(), &scheduler));
  // Even a success status other than 200 counts as not up.
  server.answer(204, "");
  EXPECT_FALSE(runTask(api.isUp(), &scheduler));
}

TEST(HttpClashApiClosedPortTest, NothingListeningGivesFalseOrAConnectionError) {
  FakeScheduler scheduler;
  int port = 0;
  {
    // The probe has the system pick a free port, and the end of this block closes it again,
    // leaving a port number on which nothing is expected to listen.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  HttpClashApi api(port, "s", scheduler);
  EXPECT_FALSE(runTask(api.isUp(), &scheduler));
  EXPECT_EQ(failureOf(api.totals(), scheduler), "ClientException: connection refused (127.0.0.1)");
  int ended = 0;
  auto watch = api.watch([&] { ++ended; });
  EXPECT_EQ(ended, 0) << "the end of a watch is told later, never inside watch()";
  EXPECT_TRUE(runUntil([&] { return ended > 0; }, std::chrono::seconds(5)));
  // The condition never holds, so this just turns the event loop for 50 ms, giving a second call
  // of the callback time to show itself.
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(ended, 1);
}

TEST_F(HttpClashApiTest, AServerThatNeverAnswersTimesOutAfterThreeSeconds) {
  server.hold();
  bool done = false;
  std::string failure;
  // The closures outlive their tasks: a coroutine lambda keeps only a reference to them.
  const auto readTotals = [&]() -> QCoro::Task<> {
    try {
      co_await api.totals();
    } catch (const DomainError& e) {
      // The time-out arrives as a DomainError and is kept as text, because the assertions run
      // outside the coroutine. The flag after the handler is set whether the call failed this way
      // or succeeded.
      failure = e.text();
    }
    done = true;
  };
  // The answer's 3 s start once the client has seen its request go out, which can be a turn
  // after the server read it: the clock moves only when the client waits for the answer (its
  // second step's timer is made).
  const auto waitsForTheAnswer = [&](std::size_t requests, std::uint64_t timersBefore) {
    return runUntil(
        [&] {
          return server.requests().size() == requests && scheduler.timersMade() >= timersBefore + 2;
        },
        std::chrono::seconds(5), &scheduler);
  };
  // Read before the task is made, since a task starts running at once and may create its first
  // timer right there.
  const std::uint64_t timersBeforeTotals = scheduler.timersMade();
  auto task = readTotals();
  ASSERT_TRUE(waitsForTheAnswer(1, timersBeforeTotals));
  // Stops 1 ms short of the limit, at 2999 ms of virtual time. The 20 ms of real time that follow
  // let a time-out that fired too early reach the task, and the next advance of 1 ms completes the
  // 3 seconds.
  scheduler.advance(HttpClashApi::kStepTimeout - std::chrono::milliseconds(1));
  runUntil([] { return false; }, std::chrono::milliseconds(20), &scheduler);
  EXPECT_FALSE(done);
  scheduler.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(5), &scheduler));
  EXPECT_EQ(failure, "TimeoutException: no answer from the control API within 3 seconds");

  // Starts as true so that the final false can only come from the call's result. The flag shared
  // with the first half must be reset too, or the wait below would end at once.
  bool up = true;
  done = false;
  const auto askUp = [&]() -> QCoro::Task<> {
    up = co_await api.isUp();
    done = true;
  };
  const std::uint64_t timersBeforeProbe = scheduler.timersMade();
  auto probe = askUp();
  // The server still counts the request of the first half, so this one is the second.
  ASSERT_TRUE(waitsForTheAnswer(2, timersBeforeProbe));
  scheduler.advance(HttpClashApi::kStepTimeout);
  ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(5), &scheduler));
  EXPECT_FALSE(up);
}

// The sing-box stand-in serving the configuration's control API on a port the system picks.
struct StandInEngine {
  // Declared before the process so that it is destroyed after it: the QProcess destructor ends a
  // child that still runs, and only then does the folder with its configuration go.
  testing::TempDir temp;
  QProcess process;
  QByteArray output;  // what it has said so far
  int port = 0;

  // Starts it and waits until it listens; false when it does not within 10 s.
  bool start(const char* configuration) {
    const auto config = temp.write("config.json", configuration);
    process.start(QString::fromUtf8(::qox::testing::inBuild(QOX_STANDIN_SING_BOX)),
                  {"run", "-c", QString::fromStdString(config.string())});
    return runUntil(
        [&] {
          // Output can arrive in pieces, so it is gathered across turns and searched from the
          // start each time.
          output += process.readAllStandardOutput();
          const auto at = output.indexOf("standin: listening 127.0.0.1:");
          const auto end = output.indexOf('\n', at);
          // Waiting for the line's end keeps a port from being read half-way, such as 543 out of
          // 54321.
          if (at < 0 || end < 0) return false;
          // The marker is 29 characters long. With the marker at 0 and the line's end at 34, the
          // five characters from 29 on are the port.
          port = output.mid(at + 29, end - at - 29).toInt();
          return true;
        },
        std::chrono::seconds(10));
  }
};

// Against the sing-box stand-in: the bearer secret and the selector as the engine serves them.
TEST(HttpClashApiStandInTest, SpeaksToTheEnginesControlApi) {
  StandInEngine engine;
  ASSERT_TRUE(engine.start(R"({
    "outbounds": [
      {"type": "selector", "tag": "qox", "outbounds": ["nl", "de"], "default": "nl"},
      {"type": "direct", "tag": "nl"}, {"type": "direct", "tag": "de"}],
    "experimental": {"clash_api": {"external_controller": "127.0.0.1:0", "secret": "sekrit"}}})"));

  FakeScheduler scheduler;
  HttpClashApi api(engine.port, "sekrit", scheduler);
  EXPECT_TRUE(runTask(api.isUp(), &scheduler));
  EXPECT_EQ(runTask(api.totals(), &scheduler), (ClashTotals{0, 0}));
  runTask(api.select("de"), &scheduler);
  // "fr" is not among the selector's outbounds, so the engine refuses it, and its own message must
  // come through in the failure.
  EXPECT_EQ(failureOf(api.select("fr"), scheduler),
            R"(select fr failed: HTTP 400 {"message":"Selector update error: not found"})");
  HttpClashApi stranger(engine.port, "wrong", scheduler);
  EXPECT_FALSE(runTask(stranger.isUp(), &scheduler));

#if defined(_WIN32)
  // A console program gets no close message on Windows: the engine is ended outright there.
  engine.process.kill();
#else
  engine.process.terminate();
#endif
  // The child must have ended before the rest of its output is read, or the line about the
  // selection could still be on its way.
  engine.process.waitForFinished(5000);
  EXPECT_NE(engine.process.readAllStandardOutput().indexOf("standin: selected qox de"), -1);
}

// A watch connection lasts as long as the engine does, asks nothing, and ends with it, whether
// the engine is stopped or killed; a cancelled watch tells nothing.
TEST(HttpClashApiStandInTest, AWatchEndsWithTheEngineAndNotBefore) {
#if defined(_WIN32)
  // A console program gets no close message on Windows: the engine ends by being killed there.
  const bool ways[] = {true};
#else
  const bool ways[] = {false, true};
#endif
  for (const bool kill : ways) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    // Each way of ending needs an engine of its own, as the round before has ended its engine.
    StandInEngine engine;
    ASSERT_TRUE(engine.start(R"({
      "outbounds": [{"type": "selector", "tag": "qox", "outbounds": ["nl"]},
                    {"type": "direct", "tag": "nl"}],
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:0", "secret": "s"}}})"));
    FakeScheduler scheduler;
    HttpClashApi api(engine.port, "s", scheduler);
    // Proves that the engine answers before a watch is opened. It is also the one request that the
    // count at the end of the round expects.
    ASSERT_TRUE(runTask(api.isUp(), &scheduler));
    int ended = 0;
    int cancelledEnded = 0;
    auto watch = api.watch([&] { ++ended; });
    auto cancelled = api.watch([&] { ++cancelledEnded; });
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ended, 0) << "the engine waits for a request on it";
    // Cancelled while the engine still runs, so the engine's end must reach the first watch and
    // not this one.
    cancelled.cancel();
    if (kill) {
      engine.process.kill();
    } else {
      engine.process.terminate();
    }
    EXPECT_TRUE(runUntil([&] { return ended > 0; }, std::chrono::seconds(5)));
    engine.process.waitForFinished(5000);
    // Leaves time for a repeated call, or one from the cancelled watch, before both counters are
    // checked.
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(cancelledEnded, 0);
    // Starting the engine has already taken part of the output, so the remainder is added to it
    // and the count covers the whole run.
    engine.output += engine.process.readAllStandardOutput();
    EXPECT_EQ(engine.output.count("standin: received"), 1)
        << "nothing is asked on a watch connection";
  }
}

}  // namespace
}  // namespace qox::core
