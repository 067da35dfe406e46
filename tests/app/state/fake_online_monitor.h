#pragma once

#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "app/state/online_monitor.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// A network monitor the test switches on and off; check() answers from a script.
class FakeOnlineMonitor final : public OnlineMonitor {
 public:
  explicit FakeOnlineMonitor(qox::testing::FakeScheduler& scheduler) : _online(scheduler) {}

  bool isOnline() const override { return _isOnline; }
  core::EventStream<bool>& online() override { return _online; }
  QCoro::Task<bool> check() override;

  // Changes isOnline and publishes the change.
  void setOnline(bool online);

  // Consumed one per check: true/false is what the platform reports, a text fails the check.
  // An empty script reports the current value.
  std::deque<std::variant<bool, std::string>> checks;
  int checkCalls = 0;

 private:
  bool _isOnline = true;
  core::EventStream<bool> _online;
};

}  // namespace qox::app::testing
