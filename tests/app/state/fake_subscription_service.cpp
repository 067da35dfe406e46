/*
 * Implements the fake subscription owner: each operation first records its call, then plays the
 * script the test set. Failures are thrown inside coroutines, so the caller meets them when it
 * awaits the task.
 */
#include "tests/app/state/fake_subscription_service.h"

#include <stdexcept>
#include <utility>

namespace qox::app::testing {

void FakeSubscriptionService::publish(core::SubscriptionSnapshotRef snapshot) {
  _current = snapshot;
  _snapshots.publish(std::move(snapshot));
}

QCoro::Task<> FakeSubscriptionService::restore() {
  calls.push_back("restore");
  co_return;
}

QCoro::Task<> FakeSubscriptionService::forget() {
  calls.push_back("forget");
  if (onForget) {
    // The copy lives in the coroutine frame, so the script survives its own suspension even if the
    // test replaces onForget meanwhile.
    auto script = onForget;
    co_await script();
    co_return;
  }
  throw std::logic_error("forget is not scripted");
  co_return;
}

QCoro::Task<core::ImportOutcome> FakeSubscriptionService::importManifestUrl(QUrl) {
  calls.push_back("import");
  throw std::logic_error("imports are not scripted");
  co_return core::ImportOutcome{};
}

QCoro::Task<core::ImportOutcome> FakeSubscriptionService::importManifestUrls(QList<QUrl> urls) {
  if (onImport) {
    calls.push_back("import");
    importedUrls.push_back(urls);
    auto script = onImport;
    co_return co_await script(std::move(urls));
  }
  // An empty list passes a default QUrl, since value(0) does not fail, and "import" is still
  // recorded just once.
  co_return co_await importManifestUrl(urls.value(0));
}

QCoro::Task<> FakeSubscriptionService::refresh(std::optional<core::Duration> budget) {
  calls.push_back("refresh");
  budgets.push_back(budget);
  if (refreshTakes > core::Duration::zero()) co_await _scheduler.sleep(refreshTakes);
  // Runs before the error is thrown, so a refresh can publish a snapshot and still fail.
  if (onRefresh) onRefresh();
  if (refreshError) throw std::runtime_error(*refreshError);
  co_return;
}

}  // namespace qox::app::testing
