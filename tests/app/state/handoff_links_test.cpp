/*
 * Checks how the start link, the platform's stream and the runner's links are merged into one
 * stream without repeats or unbounded waiting. HandoffFixture plays the runner: it answers ready
 * from runnerQueue, or holds the answer behind readyGate, and pushes links from the second end of
 * the channel pair. The tests let the fake scheduler run before they read what was delivered,
 * which errors came back and which debug lines were written.
 */
#include "app/routing/handoff_links.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <string>
#include <vector>

#include "core/runtime/one_shot.h"
#include "tests/app/state/debug_lines.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {
namespace {

using core::MethodCall;
using core::MethodChannel;
using qox::testing::FakeScheduler;
using namespace std::chrono_literals;

// The tests compare whole lists of debug lines, so these texts have to match the logged ones
// exactly.
const QString kPushedDropped = "handoff: ready not answered, a pushed link dropped";
const QString kQueueFull = "handoff: queue full, the newest link dropped";
const QString kNotAUrl = "handoff: dropped a link that is not a URL";

QString linkNo(int i) { return QString("qox://import?manifest=https://h.example/%1").arg(i); }

// Sends one call and writes any failure into *error, which stays empty on success; a reply that
// carries a value counts as a failure too. The string behind error has to live until the call has
// ended, while the other arguments are held by value across the wait.
QCoro::Task<> push(std::shared_ptr<MethodChannel> end, QVariant argument, std::string* error,
                   QString method = "link") {
  try {
    const QVariant reply = co_await end->invokeMethod(method, std::move(argument));
    if (reply.isValid()) *error = "unexpected reply";
  } catch (const std::exception& e) {
    *error = e.what();
  }
}

// The runner's side of "qox/handoff": answers "ready" with its queue, at once or when the test
// releases it.
struct HandoffFixture {
  HandoffFixture() {
    channels.second->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
      // Counted before the method is checked, so a call with another name would raise the count as
      // well.
      ++readyCalls;
      if (call.method != "ready") throw core::MethodNotImplemented{};
      // holdReady has to be set before the ready call arrives, that is, before the scheduler runs
      // after listen.
      if (holdReady) co_return co_await readyGate.wait();
      co_return QVariant(runnerQueue);
    });
  }

  void pushLink(QVariant argument) {
    errors.emplace_back();
    push(channels.second, std::move(argument), &errors.back());
  }

  // Listens to the merged stream, recording what comes out.
  void listen(std::optional<QUrl> initial = std::nullopt) {
    merged = handoff.merge(platform, std::move(initial));
    subscription = merged->listen([this](const QUrl& url) { delivered.push_back(url.toString()); });
  }

  // Declared first because the channels, the streams and the gate are built from it; being
  // destroyed in reverse order, they are gone before it is.
  FakeScheduler scheduler;
  std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<MethodChannel>> channels =
      MethodChannel::makePair("qox/handoff", scheduler);
  HandoffLinks handoff{channels.first, scheduler};
  core::EventStream<QUrl> platform{scheduler};
  std::unique_ptr<LinkStream> merged;
  core::Subscription subscription;
  QVariantList runnerQueue;
  bool holdReady = false;
  core::OneShot<QVariant> readyGate{scheduler};
  int readyCalls = 0;
  // A deque, because emplace_back leaves the older strings in place while unfinished push calls
  // still point to them.
  std::deque<std::string> errors;
  std::vector<QString> delivered;
};

TEST(HandoffLinks, NothingIsAskedUntilTheMergedStreamIsListenedTo) {
  HandoffFixture f;
  auto merged = f.handoff.merge(f.platform, QUrl("qox://import?manifest=https://a.example/k"));
  // Ten seconds pass after merge without a ready call, so the trigger is listen. The runner's
  // queue is filled only after that and still arrives, following the start link.
  f.scheduler.advance(10s);
  EXPECT_EQ(f.readyCalls, 0);
  f.runnerQueue = {linkNo(1)};
  f.subscription = merged->listen([&](const QUrl& url) { f.delivered.push_back(url.toString()); });
  f.scheduler.runPending();
  EXPECT_EQ(f.readyCalls, 1);
  EXPECT_EQ(f.delivered,
            (std::vector<QString>{"qox://import?manifest=https://a.example/k", linkNo(1)}));
  // A second listener on the same merged stream is refused with an exception.
  EXPECT_THROW((void)merged->listen([](const QUrl&) {}), std::logic_error);
}

// The pushes happen at 0, 1.5 and 2 s. The second falls inside the window and is dropped without a
// debug line; the third comes out, so the window has ended at exactly 2 s. It also shows that the
// dropped repeat does not restart the window, since only 0.5 s have passed since then.
TEST(HandoffLinks, TheSameLinkComesOutOnceWithinTwoSeconds) {
  HandoffFixture f;
  DebugLines debug;
  f.listen();
  f.scheduler.runPending();
  f.pushLink(linkNo(1));
  f.scheduler.advance(1500ms);
  f.pushLink(linkNo(1));
  f.scheduler.advance(500ms);  // 2 s after the first delivery
  f.pushLink(linkNo(1));
  f.scheduler.runPending();
  EXPECT_EQ(f.delivered, (std::vector<QString>{linkNo(1), linkNo(1)}));
  for (const auto& e : f.errors) EXPECT_EQ(e, "");
  EXPECT_TRUE(debug.lines.empty());
}

TEST(HandoffLinks, TheStartLinkOnTwoRoadsComesOutOnce) {
  HandoffFixture f;
  const QUrl start("qox://import?manifest=https://a.example/k");
  f.listen(start);
  // The clock has not moved since the start link was handed to merge, so this copy is a repeat,
  // while the other link passes.
  f.platform.publish(start);
  f.platform.publish(QUrl("qox://import?manifest=https://b.example/k"));
  f.scheduler.runPending();
  EXPECT_EQ(f.delivered, (std::vector<QString>{"qox://import?manifest=https://a.example/k",
                                               "qox://import?manifest=https://b.example/k"}));
}

TEST(HandoffLinks, SixteenPushedLinksWaitForTheReadyAnswerAndTheRestAreDropped) {
  HandoffFixture f;
  f.holdReady = true;
  DebugLines debug;
  f.listen();
  f.scheduler.runPending();
  // Links 1 to 16 are kept while ready is unanswered, and links 17 to 20 are dropped with one
  // debug line each, which gives the four lines below. The dropped calls still end without an
  // error for the runner.
  for (int i = 1; i <= 20; ++i) f.pushLink(linkNo(i));
  f.scheduler.runPending();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(debug.lines, std::vector<QString>(4, kPushedDropped));

  f.readyGate.setValue(QVariantList{});
  f.scheduler.runPending();
  std::vector<QString> expected;
  for (int i = 1; i <= 16; ++i) expected.push_back(linkNo(i));
  EXPECT_EQ(f.delivered, expected);
  for (const auto& e : f.errors) EXPECT_EQ(e, "") << "a link call gets no reply value";
}

TEST(HandoffLinks, TheRunnersQueuedLinksComeBeforeLinksPushedMeanwhile) {
  HandoffFixture f;
  f.holdReady = true;
  f.listen();
  f.scheduler.runPending();
  f.pushLink(linkNo(4));
  f.pushLink(linkNo(5));
  f.scheduler.runPending();
  // Links 4 and 5 reached the app first but have to wait, because the answer carries links the
  // runner had queued earlier.
  f.readyGate.setValue(QVariantList{linkNo(1), linkNo(2), linkNo(3)});
  f.scheduler.runPending();
  EXPECT_EQ(f.delivered,
            (std::vector<QString>{linkNo(1), linkNo(2), linkNo(3), linkNo(4), linkNo(5)}));
  // From now on each pushed link comes out as it arrives.
  f.pushLink(linkNo(6));
  f.scheduler.runPending();
  EXPECT_EQ(f.delivered.back(), linkNo(6));
}

// Each case replaces the fixture's ready handler before listening, then pushes link 2, which has
// to come out whatever ready did. A missing handler and an unimplemented method are expected and
// log nothing; the other cases log what was wrong.
TEST(HandoffLinks, AFailedReadyCallNeverBlocksLaterLinks) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<QVariant>(MethodCall)> handler;
    std::vector<QString> lines;
  };
  const std::vector<Case> cases = {
      {"no handler", nullptr, {}},
      {"not implemented",
       [](MethodCall) -> QCoro::Task<QVariant> {
         throw core::MethodNotImplemented{};
         // Never reached, but the co_return makes the lambda a coroutine, so the exception travels
         // inside the returned task instead of leaving the call itself.
         co_return QVariant();
       },
       {}},
      {"runner error",
       [](MethodCall) -> QCoro::Task<QVariant> {
         throw core::PlatformException("busy", "the window is gone");
         co_return QVariant();
       },
       {"handoff: ready answered badly: PlatformException"}},
      {"not a list",
       [](MethodCall) -> QCoro::Task<QVariant> { co_return QVariant(42); },
       {"handoff: ready answered badly: InvalidReply"}},
      {"items that are no links",
       [](MethodCall) -> QCoro::Task<QVariant> {
         // The number and the words without a scheme cost one debug line each. The valid link
         // beside them adds none, so bad items are judged one by one.
         co_return QVariantList{linkNo(1), 7, QString("no scheme here")};
       },
       {kNotAUrl, kNotAUrl}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandoffFixture f;
    f.channels.second->setMethodCallHandler(c.handler);
    DebugLines debug;
    f.listen();
    f.scheduler.runPending();
    f.pushLink(linkNo(2));
    f.scheduler.runPending();
    EXPECT_EQ(debug.lines, c.lines);
    // Compares only the last link, because the answer in the last case holds link 1 as well.
    EXPECT_EQ(f.delivered.back(), linkNo(2));
  }
}

// A link call with a bad argument is dropped with a debug line, while an unknown method is refused
// and the caller sees the error.
TEST(HandoffLinks, MalformedCallsAreDroppedOrRefused) {
  HandoffFixture f;
  f.listen();
  f.scheduler.runPending();
  DebugLines debug;
  f.pushLink(QString("just words"));
  f.pushLink(QVariant(12));
  f.errors.emplace_back();
  // Calls push directly because pushLink has no way to name another method.
  push(f.channels.second, linkNo(1), &f.errors.back(), "open");
  f.scheduler.runPending();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(debug.lines, (std::vector<QString>{kNotAUrl, kNotAUrl}));
  EXPECT_EQ(f.errors.back(),
            "MissingPluginException(No implementation found for method open on channel "
            "qox/handoff)");
}

TEST(HandoffLinks, WithoutAListenerLinksWaitUpToSixteenAndFlowWhenOneReturns) {
  HandoffFixture f;
  f.listen();
  f.scheduler.runPending();
  f.subscription.cancel();
  DebugLines debug;
  // Ready is already answered here, so links gather for want of a listener. Of 18 links the first
  // 16 are kept, and 17 and 18 are dropped with the queue-full line, not the one used before the
  // ready answer.
  for (int i = 1; i <= 18; ++i) f.pushLink(linkNo(i));
  f.scheduler.runPending();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(debug.lines, std::vector<QString>(2, kQueueFull));

  std::vector<QString> again;
  // Listens on the handoff itself instead of the merged stream; the waiting links come out in the
  // order they were pushed.
  auto back = f.handoff.links([&](const QUrl& url) { again.push_back(url.toString()); });
  f.scheduler.runPending();
  std::vector<QString> expected;
  for (int i = 1; i <= 16; ++i) expected.push_back(linkNo(i));
  EXPECT_EQ(again, expected);
  EXPECT_EQ(f.readyCalls, 1) << "ready is asked once per run";
}

}  // namespace
}  // namespace qox::app::testing
