#pragma once

#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "app/network/network_monitor.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// A network monitor the test switches on and off (on wifi); check() answers from a script.
class FakeOnlineMonitor final : public NetworkMonitor {
 public:
  explicit FakeOnlineMonitor(qox::testing::FakeScheduler& scheduler)
      : _online(scheduler), _types(scheduler), _links(scheduler) {}

  bool isOnline() const override { return _isOnline; }
  bool linkUp() const override { return _isOnline; }
  std::string networkType() const override { return _isOnline ? "wifi" : "none"; }
  core::EventStream<bool>& online() override { return _online; }
  core::EventStream<std::string>& networkTypes() override { return _types; }
  core::EventStream<bool>& linkChanges() override { return _links; }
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
  core::EventStream<std::string> _types;
  core::EventStream<bool> _links;
};

}  // namespace qox::app::testing
