#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/subscription/subscription_service.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// A subscription owner that emits what the test gives it and records its calls (imports fail,
// and forget unless the test scripts it: the tunnel tests never use them).
class FakeSubscriptionService final : public core::SubscriptionService {
 public:
  explicit FakeSubscriptionService(qox::testing::FakeScheduler& scheduler)
      : _scheduler(scheduler), _snapshots(scheduler) {}

  core::SubscriptionSnapshotRef current() const override { return _current; }
  core::EventStream<core::SubscriptionSnapshotRef>& snapshots() override { return _snapshots; }
  const std::optional<core::CatalogVersion>& acceptedVersion() const override {
    return catalog.version;
  }
  const std::optional<core::WallTime>& issuedAt() const override { return catalog.issuedAt; }
  const std::optional<core::WallTime>& expiresAt() const override { return catalog.expiresAt; }
  const std::optional<core::WallTime>& fetchedAt() const override { return catalog.fetchedAt; }
  std::optional<core::CatalogFreshnessState> freshness() const override {
    return catalog.freshness;
  }
  QCoro::Task<> restore() override;
  QCoro::Task<> refresh(std::optional<core::Duration> budget = std::nullopt) override;
  QCoro::Task<> forget() override;
  QCoro::Task<core::ImportOutcome> importManifestUrl(QUrl url) override;
  QCoro::Task<core::ImportOutcome> importManifestUrls(QList<QUrl> urls) override;

  // current = snapshot, then the snapshot is published.
  void publish(core::SubscriptionSnapshotRef snapshot);

  // What the accepted catalog is said to be; nothing accepted by default.
  struct Catalog {
    std::optional<core::CatalogVersion> version;
    std::optional<core::WallTime> issuedAt;
    std::optional<core::WallTime> expiresAt;
    std::optional<core::WallTime> fetchedAt;
    std::optional<core::CatalogFreshnessState> freshness;
  };
  Catalog catalog;

  // Runs inside refresh (for example to emit a new snapshot); a text in refreshError fails it.
  // With refreshTakes, both happen only once that much virtual time has passed.
  std::function<void()> onRefresh;
  core::Duration refreshTakes = core::Duration::zero();
  std::optional<std::string> refreshError;
  // What an import answers once recorded (the URLs in importedUrls); without it, imports fail.
  std::function<QCoro::Task<core::ImportOutcome>(QList<QUrl>)> onImport;
  std::vector<QList<QUrl>> importedUrls;
  // What forget does once recorded; without it, forget fails.
  std::function<QCoro::Task<>()> onForget;
  std::vector<std::string> calls;
  // The budget of each refresh, in call order.
  std::vector<std::optional<core::Duration>> budgets;

 private:
  qox::testing::FakeScheduler& _scheduler;
  core::SubscriptionSnapshotRef _current = core::SubscriptionSnapshot::empty();
  core::EventStream<core::SubscriptionSnapshotRef> _snapshots;
};

}  // namespace qox::app::testing
