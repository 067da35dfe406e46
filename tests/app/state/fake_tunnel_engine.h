#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/tunnel_engine.h"
#include "core/runtime/one_shot.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// A recording engine that keeps the engine contract: operations run one at a time in call
// order; start publishes connecting and then connected, or error before it fails; stop ends
// with disconnected, or publishes error before it fails. What each start and stop does is
// scripted.
class FakeTunnelEngine final : public core::TunnelEngine {
 public:
  enum class Start {
    connect,        // publishes connected and completes
    engineError,    // publishes error, fails with start_failed
    stateError,     // publishes error, fails with a StateError
    silent,         // completes after connecting without a verdict; the tunnel is not up
    silentRunning,  // the tunnel is up, but its connected status never reaches the stream
  };
  struct StartScript {
    StartScript(Start outcome = Start::connect, std::string message = {},
                core::Duration takes = core::Duration::zero())
        : outcome(outcome), message(std::move(message)), takes(takes) {}
    Start outcome;
    std::string message;
    core::Duration takes;
  };
  struct Call {
    std::string op;  // "start", "stop", "select", "refresh"
    std::string arg;
    core::Duration at;
  };

  explicit FakeTunnelEngine(qox::testing::FakeScheduler& scheduler);
  ~FakeTunnelEngine() override;

  // Consumed one per start; an empty script connects.
  std::deque<StartScript> starts;
  // Consumed one per stop: a message fails that stop; none or an empty script succeeds.
  std::deque<std::optional<std::string>> stops;
  std::optional<std::string> selectFailure;
  std::optional<std::string> refreshFailure;
  // Whether the tunnel is up, as refreshStatus finds it.
  bool running = false;
  // The helper's build as helperStatus gives it, and the engine's warning lines.
  std::string helperBuild = "2072";
  std::vector<std::string> log;
  // When set, helperStatus answers only once the gate opens.
  std::shared_ptr<core::OneShot<core::Done>> helperGate;

  std::vector<Call> calls;
  std::vector<nlohmann::ordered_json> configurations;
  bool disposed = false;

  int count(const std::string& op) const;
  std::vector<core::Duration> timesOf(const std::string& op) const;
  std::vector<std::string> argsOf(const std::string& op) const;
  // Publishes a status as the engine would (status() first, then the stream).
  void publish(core::TunnelStatusPtr status);

  QCoro::Task<> start(nlohmann::ordered_json configuration, core::EngineOptions options) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> select(std::string tag) override;
  QCoro::Task<core::TunnelStatusPtr> refreshStatus() override;
  QCoro::Task<> forget() override;
  QCoro::Task<std::optional<core::HelperStatus>> helperStatus() override;
  std::vector<std::string> recentLog() const override { return log; }
  void dispose() override;

  core::TunnelStatusPtr status() const override { return _status; }
  core::EventStream<core::TunnelStatusPtr>& statusStream() override { return _statuses; }
  core::EventStream<core::TunnelStats>& statsStream() override { return _stats; }
  std::optional<core::AppliedProfile> applied() const override { return _applied; }

 private:
  // One operation at a time: the next waits until the one before has ended.
  QCoro::Task<> _enter();
  void _leave();
  struct Turn;

  qox::testing::FakeScheduler& _scheduler;
  core::TunnelStatusPtr _status = core::TunnelStatus::initial();
  core::EventStream<core::TunnelStatusPtr> _statuses;
  core::EventStream<core::TunnelStats> _stats;
  std::optional<core::AppliedProfile> _applied;
  bool _busy = false;
  std::deque<std::shared_ptr<core::OneShot<core::Done>>> _waiting;
};

}  // namespace qox::app::testing
