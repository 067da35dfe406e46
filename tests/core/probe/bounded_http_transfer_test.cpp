// One bounded transfer against a local HTTP server with scripted heads, bodies and stalls.
#include "core/probe/bounded_http_transfer.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <chrono>

#include "tests/core/probe/scripted_http_server.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using namespace std::chrono_literals;
using core::BoundedHttpTransfer;
using core::HealthTarget;
using core::PathHealthBudget;
using core::TransferFailure;
using core::TransferOutcome;

struct TransferCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  ScriptedAnswer answer;
  int expectStatus;
  std::int64_t byteLimit;
  // No value means the transfer is expected to succeed.
  std::optional<TransferFailure> failure;
  std::optional<int> status;
  // A negative number stands for "more than 65536": how many bytes have arrived when the cap is
  // passed depends on how the network splits the body, so no exact count can be given.
  std::int64_t bytes;
  std::optional<std::string> detail;  // checked when given
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as a dump of raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

// Runs one scripted answer through a fresh server, clock and transfer, so no case sees the state
// of another. The scheduler is declared before the transfer that refers to it and is therefore
// destroyed after it.
TEST_P(TransferTest, EndsAsScripted) {
  const TransferCase& c = GetParam();
  ScriptedHttpServer server;
  server.script("/check", c.answer);
  FakeScheduler scheduler;
  BoundedHttpTransfer transfer(scheduler);
  const HealthTarget target{server.url("/check"), c.expectStatus, c.byteLimit};

  const TransferOutcome outcome = runTask(transfer.call(target, PathHealthBudget{}), &scheduler);

  // The outcome carries its target back, so a caller with several transfers can tell which one it
  // belongs to.
  EXPECT_EQ(outcome.target, target);
  EXPECT_EQ(outcome.failure, c.failure) << outcome.text();
  EXPECT_EQ(outcome.status, c.status);
  if (c.bytes < 0) {
    EXPECT_GT(outcome.bytes, 65536);  // as many as had come when the cap was passed
  } else {
    EXPECT_EQ(outcome.bytes, c.bytes);
  }
  // An unset detail in the table means "not compared", so that failures worded by Qt do not tie
  // the test to their text. The check below still demands that a success has none.
  if (c.detail) {
    EXPECT_EQ(outcome.detail, c.detail);
  }
  if (!c.failure) {
    EXPECT_EQ(outcome.detail, std::nullopt);
  }
}

// The smaller of two limits applies. With a limit of 4, the 5 bytes of "hello" fail and are still
// all counted; with a limit of 1 << 20 (1048576), a body of 65537 bytes fails at the 65536 of the
// default budget. A body cut short is partial once a byte has come (5 of 10) but a plain error at
// 0 of 10. A wrong status ends the transfer before the body, so its count stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferTest,
    ::testing::Values(TransferCase{"NoContent",
                                   {"HTTP/1.1 204 No Content\r\nConnection: close\r\n", ""},
                                   204,
                                   0,
                                   std::nullopt,
                                   204,
                                   0,
                                   std::nullopt},
                      // Qt's HTTP layer reads no body after a 204 (HTTP allows none there): bytes a
                      // middlebox sends after such a head never reach the count.
                      TransferCase{"NoContentWithABody",
                                   {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n", "hello"},
                                   204,
                                   0,
                                   std::nullopt,
                                   204,
                                   0,
                                   std::nullopt},
                      // A captive portal: the body is never read.
                      TransferCase{"UnexpectedStatus",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n", "<html></html>"},
                                   204,
                                   0,
                                   TransferFailure::status,
                                   200,
                                   0,
                                   std::nullopt},
                      TransferCase{"RedirectIsNotFollowed",
                                   {"HTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n"
                                    "Content-Length: 0\r\n",
                                    ""},
                                   204,
                                   0,
                                   TransferFailure::status,
                                   302,
                                   0,
                                   std::nullopt},
                      TransferCase{"BodyWithinTheLimit",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"},
                                   200,
                                   5,
                                   std::nullopt,
                                   200,
                                   5,
                                   std::nullopt},
                      TransferCase{"BodyOverTheLimit",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello"},
                                   200,
                                   4,
                                   TransferFailure::error,
                                   200,
                                   5,
                                   "longer than 4 bytes"},
                      TransferCase{
                          "BodyOverTheAllowance",
                          {"HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n", QByteArray(65537, 'x')},
                          200,
                          1 << 20,
                          TransferFailure::error,
                          200,
                          -1,
                          "longer than 65536 bytes"},
                      TransferCase{"BodyBrokenAfterSomeBytes",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", "hello"},
                                   200,
                                   100,
                                   TransferFailure::partial,
                                   200,
                                   5,
                                   std::nullopt},
                      TransferCase{"BodyBrokenBeforeAnyByte",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", ""},
                                   200,
                                   100,
                                   TransferFailure::error,
                                   200,
                                   0,
                                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks at the request as the server received it, since a cached, compressed or reused
// connection's answer would say little about the path or its byte count.
TEST(BoundedHttpTransferTest, AsksForAFreshUncompressedAnswerOnAClosingConnection) {
  ScriptedHttpServer server;
  server.script("/generate_204", {"HTTP/1.1 204 No Content\r\n", ""});
  FakeScheduler scheduler;
  BoundedHttpTransfer transfer(scheduler);
  const TransferOutcome outcome =
      runTask(transfer.call({server.url("/generate_204"), 204, 0}, PathHealthBudget{}), &scheduler);

  // The summary names the host without its port, then the result, the status and the byte count.
  EXPECT_EQ(outcome.text(), "127.0.0.1: ok 204 0B");
  // Must be fatal: front() on an empty list would be undefined behaviour.
  ASSERT_EQ(server.requests().size(), 1u);
  // Header names are case-insensitive, so the head is lowered and the expected strings are written
  // in lower case, the method included.
  const QByteArray head = server.requests().front().toLower();
  EXPECT_TRUE(head.startsWith("get /generate_204 http/1.1\r\n")) << head.toStdString();
  // The leading line break ties the match to the start of a header line, so the same words inside
  // another header's value do not pass.
  EXPECT_TRUE(head.contains("\r\nconnection: close")) << head.toStdString();
  EXPECT_TRUE(head.contains("\r\naccept-encoding: identity")) << head.toStdString();
  EXPECT_TRUE(head.contains("\r\ncache-control: no-cache")) << head.toStdString();
}

// Checks both sides of the 5 s limit on the fake clock: at 4999 ms the transfer still waits, and 1
// ms later it has ended.
TEST(BoundedHttpTransferTest, NoHeadWithinTheLimitIsATimeout) {
  ScriptedHttpServer server;  // no script: the request is never answered
  FakeScheduler scheduler;
  BoundedHttpTransfer transfer(scheduler);
  auto outcome = std::make_shared<detail::TaskOutcome<TransferOutcome>>();
  // capture starts the transfer without waiting for it, which runTask would do; the test needs the
  // transfer pending while it moves the clock. The result lands in the shared outcome.
  auto running = detail::capture(transfer.call({server.url("/silent"), 204, 0}, {}), outcome);

  // Time may move only once the request has reached the server. Advancing earlier could spend the
  // 4999 ms before the transfer's own wait has begun.
  ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }, 5s, &scheduler));
  scheduler.advance(4999ms);
  // The 50 ms are a wait on the event loop and leave the fake clock alone, otherwise they would
  // carry it past the limit. They give a transfer that ends too early the chance to show it.
  EXPECT_FALSE(runUntil([&] { return outcome->done; }, 50ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  EXPECT_EQ(outcome->value->failure, TransferFailure::timeout);
  // No head came, so there is no status to report.
  EXPECT_EQ(outcome->value->status, std::nullopt);
  EXPECT_EQ(outcome->value->text(), "127.0.0.1: timeout 0B");
}

// The 5 s cover head and body together. The head takes 2000 ms, which leaves 3000 ms for the body;
// a limit started afresh at the head would end at 7 s, and the last wait below would fail.
TEST(BoundedHttpTransferTest, ABodyThatNeverEndsTimesOutFiveSecondsAfterTheStart) {
  ScriptedHttpServer server;
  server.script("/slow", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", "", true, false});
  FakeScheduler scheduler;
  BoundedHttpTransfer transfer(scheduler);
  auto outcome = std::make_shared<detail::TaskOutcome<TransferOutcome>>();
  auto running = detail::capture(transfer.call({server.url("/slow"), 200, 100}, {}), outcome);

  ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }, 5s, &scheduler));
  scheduler.advance(2s);
  server.release("/slow");  // the head comes 2 s after the start, the body never
  // The body wait starts once the head is in: let it begin before time moves on.
  ASSERT_TRUE(runUntil([&] { return scheduler.activeTimers() == 1 && scheduler.timersMade() == 2; },
                       5s, &scheduler));
  // Now at 4999 ms from the start. The condition above, two timers made and one active, shows that
  // the head's timer is gone and the body's is running.
  scheduler.advance(2999ms);
  EXPECT_FALSE(runUntil([&] { return outcome->done; }, 50ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  EXPECT_EQ(outcome->value->failure, TransferFailure::timeout);
  // Unlike a time-out before the head, this one keeps the status that had already arrived.
  EXPECT_EQ(outcome->value->status, 200);
  EXPECT_EQ(outcome->value->bytes, 0);
}

TEST(BoundedHttpTransferTest, NoConnectionIsAnErrorWithItsText) {
  QTcpServer closed;
  // Listening without a port number makes the system pick a free one; closing the server then
  // leaves a port that refuses connections.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString url = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(closed.serverPort());
  closed.close();
  FakeScheduler scheduler;
  BoundedHttpTransfer transfer(scheduler);
  const TransferOutcome outcome = runTask(transfer.call({url, 204, 0}, {}), &scheduler);
  // A failure's detail follows the byte count in brackets, and no status is printed because none
  // was received.
  EXPECT_EQ(outcome.text(),
            "127.0.0.1: error 0B (ClientException: connection refused (127.0.0.1))");

  // A call after close() must still end with an ordinary outcome, an error, and not hang or throw.
  transfer.close();
  const TransferOutcome after = runTask(transfer.call({url, 204, 0}, {}), &scheduler);
  EXPECT_EQ(after.failure, TransferFailure::error);
}

}  // namespace
}  // namespace qox::testing
