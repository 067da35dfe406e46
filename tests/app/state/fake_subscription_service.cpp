#include "tests/app/state/fake_subscription_service.h"

#include <stdexcept>
#include <utility>

namespace qox::app::testing {

void FakeSubscriptionService::publish(SubscriptionSnapshotPtr snapshot) {
  _current = snapshot;
  _snapshots.publish(std::move(snapshot));
}

QCoro::Task<> FakeSubscriptionService::restore() {
  calls.push_back("restore");
  co_return;
}

QCoro::Task<> FakeSubscriptionService::refresh() {
  calls.push_back("refresh");
  if (onRefresh) onRefresh();
  if (refreshError) throw std::runtime_error(*refreshError);
  co_return;
}

}  // namespace qox::app::testing
