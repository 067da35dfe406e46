#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/subscription_service.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// A subscription owner that emits what the test gives it and records restore and refresh.
class FakeSubscriptionService final : public SubscriptionService {
 public:
  explicit FakeSubscriptionService(qox::testing::FakeScheduler& scheduler)
      : _snapshots(scheduler) {}

  SubscriptionSnapshotPtr current() const override { return _current; }
  core::EventStream<SubscriptionSnapshotPtr>& snapshots() override { return _snapshots; }
  QCoro::Task<> restore() override;
  QCoro::Task<> refresh() override;

  // current = snapshot, then the snapshot is published.
  void publish(SubscriptionSnapshotPtr snapshot);

  // Runs inside refresh (for example to emit a new snapshot); a text in refreshError fails it.
  std::function<void()> onRefresh;
  std::optional<std::string> refreshError;
  std::vector<std::string> calls;

 private:
  SubscriptionSnapshotPtr _current = std::make_shared<const SubscriptionSnapshot>();
  core::EventStream<SubscriptionSnapshotPtr> _snapshots;
};

}  // namespace qox::app::testing
