// The control-API client going away while one of its requests waits for an answer (the root
// container ending with the watchdog's probes in flight).
#include "core/probe/control_api_client.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <chrono>
#include <memory>

#include "core/network/transport_error.h"
#include "tests/core/probe/scripted_http_server.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using namespace std::chrono_literals;

TEST(ControlApiClientTest, ARequestOutlivingItsClientEndsAsATransportFailure) {
  FakeScheduler scheduler;
  ScriptedHttpServer server;  // no script: nothing is ever answered
  const int port = QUrl(server.url("/")).port();
  auto client = std::make_unique<core::ControlApiClient>(scheduler, port, "secret");
  auto waiting = client->call("GET", "/version", {}, std::nullopt, 5s);
  ASSERT_TRUE(runUntil([&] { return !server.requests().empty(); }, 10s, &scheduler));
  client.reset();
  EXPECT_THROW(runTask(std::move(waiting), &scheduler), core::TransportError);
}

}  // namespace
}  // namespace qox::testing
