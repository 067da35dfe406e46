/*
 * Checks the two linked ends that MethodChannel::makePair returns: invokeMethod on one end runs
 * the handler set on the other, and the handler's result or failure comes back to the awaiting
 * caller. The tests start a call through a small coroutine that writes its ending into an Outcome,
 * then move the FakeScheduler so that the call is delivered. Failures reach the caller as a
 * DomainError whose text the tests check.
 */
#include "core/runtime/method_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {
namespace {

using qox::testing::FakeScheduler;

// done is set after a reply and after a DomainError alike, so it tells an empty reply from a call
// that has not ended.
struct Outcome {
  bool done = false;
  QVariant value;
  std::string error;
};

// The method and arguments are taken by value and live in the coroutine while it is suspended. end
// and out are references, so the caller must keep them alive until the call has ended.
QCoro::Task<> call(MethodChannel& end, QString method, QVariant arguments, Outcome& out) {
  try {
    out.value = co_await end.invokeMethod(std::move(method), std::move(arguments));
  } catch (const DomainError& e) {
    out.error = e.text();
  }
  out.done = true;
}

TEST(MethodChannel, CallRunsTheOtherEndsHandlerAfterTheCallingStep) {
  FakeScheduler scheduler;
  auto [app, runner] = MethodChannel::makePair("qox/system", scheduler);
  std::vector<std::string> seen;
  runner->setMethodCallHandler([&](MethodCall c) -> QCoro::Task<QVariant> {
    seen.push_back(c.method.toStdString() + " " +
                   c.arguments.toMap().value("title").toString().toStdString());
    co_return QVariant();
  });
  Outcome out;
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle, and out shows when it is finished.
  call(*app, "showTunnelDown", QVariantMap{{"title", "t"}}, out);
  EXPECT_TRUE(seen.empty()) << "delivered only after the calling step";
  scheduler.runPending();
  EXPECT_TRUE(out.done);
  EXPECT_TRUE(out.error.empty()) << out.error;
  EXPECT_EQ(seen, std::vector<std::string>{"showTunnelDown t"});
}

TEST(MethodChannel, RepliesAndFailuresReachTheCaller) {
  FakeScheduler scheduler;
  auto [app, runner] = MethodChannel::makePair("qox/handoff", scheduler);
  runner->setMethodCallHandler([&](MethodCall c) -> QCoro::Task<QVariant> {
    if (c.method == "ready") co_return QVariant(true);
    if (c.method == "later") {
      co_await scheduler.sleep(std::chrono::seconds(2));
      co_return QVariant(QStringLiteral("late"));
    }
    if (c.method == "fail") throw PlatformException("tray_failed", "no tray");
    // The caller sees this as a MissingPluginException naming the method and the channel, the same
    // form as when no handler is set.
    throw MethodNotImplemented{};
  });
  struct Row {
    QString method;
    QVariant value;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"ready", QVariant(true), ""},
      {"later", QVariant(QStringLiteral("late")), ""},
      {"fail", QVariant(), "PlatformException(tray_failed, no tray, null, null)"},
      {"other", QVariant(),
       "MissingPluginException(No implementation found for method other on channel qox/handoff)"},
  };
  for (const auto& row : rows) {
    Outcome out;
    call(*app, row.method, {}, out);
    // Three seconds cover the two that "later" sleeps; the other methods answer without waiting.
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_TRUE(out.done) << row.method.toStdString();
    EXPECT_EQ(out.value, row.value) << row.method.toStdString();
    EXPECT_EQ(out.error, row.error) << row.method.toStdString();
  }
}

TEST(MethodChannel, NoHandlerOrAGoneEndIsAMissingImplementation) {
  FakeScheduler scheduler;
  auto [app, runner] = MethodChannel::makePair("qox/system", scheduler);
  Outcome none;
  call(*app, "clearTunnelDown", {}, none);
  scheduler.runPending();
  EXPECT_EQ(none.error,
            "MissingPluginException(No implementation found for method clearTunnelDown on "
            "channel qox/system)");

  // Either direction works, and a removed handler no longer answers.
  int calls = 0;
  app->setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
    ++calls;
    co_return QVariant();
  });
  Outcome back;
  call(*runner, "userTurnedOff", {}, back);
  scheduler.runPending();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(back.error.empty());

  // Destroys one end together with its handler. A call from the remaining end must still finish,
  // with an error instead of a wait without end, and calls stays at 1.
  app.reset();
  Outcome gone;
  call(*runner, "userTurnedOff", {}, gone);
  scheduler.runPending();
  EXPECT_TRUE(gone.done);
  EXPECT_FALSE(gone.error.empty());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qox::core
