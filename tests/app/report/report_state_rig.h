#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/report/diag_client.h"
#include "app/report/diag_report_notifier.h"
#include "app/report/native_report_attempt.h"
#include "app/report/native_report_queue.h"
#include "app/report/native_report_store.h"
#include "app/supervision/native_operation_fence.h"
#include "core/diagnostics/diag_report_encoding.h"
#include "core/network/pinned_http_client.h"
#include "core/store/data_protection.h"
#include "core/store/platform_storage_error.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "core/subscription/subscription_store.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/standins/diag-service/diag_service.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace qox::app::testing {

// The user's protection, which a test can make refuse sealing (every write) or opening (every
// read) as the system would.
class SwitchableProtection : public core::DataProtection {
 public:
  explicit SwitchableProtection(const std::filesystem::path& folder)
      : _inner(core::makeUserDataProtection(folder)) {}
  common::Bytes protect(common::ByteView plain) override {
    if (refuseWrites) throw core::PlatformStorageError("protect", "ENOSPC");
    return _inner->protect(plain);
  }
  std::optional<common::Bytes> unprotect(common::ByteView sealed) override {
    {
      std::unique_lock lock(_mutex);
      _released.wait(lock, [this] { return !_holding; });
    }
    if (refuseReads) throw core::PlatformStorageError("unprotect", "EIO");
    return _inner->unprotect(sealed);
  }
  // Every read waits on the store's worker thread until released.
  void holdReads() {
    std::lock_guard lock(_mutex);
    _holding = true;
  }
  void releaseReads() {
    {
      std::lock_guard lock(_mutex);
      _holding = false;
    }
    _released.notify_all();
  }
  std::atomic<bool> refuseWrites = false;
  std::atomic<bool> refuseReads = false;

 private:
  std::mutex _mutex;
  std::condition_variable _released;
  bool _holding = false;
  std::unique_ptr<core::DataProtection> _inner;
};

inline const QString kReportKey = "Key_0123456789";
inline const QString kOtherReportKey = "Key_9876543210";
inline constexpr const char* kReportEmail = "User@Example.com";
inline constexpr const char* kAttemptStoreKey = "qox.native.report.v1";

inline IosAccountState signedInAs(const std::string& email = kReportEmail,
                                  const QString& key = kReportKey) {
  IosAccountState state;
  state.access = IosAccess{email, key.toStdString(), false, 30, "active", false};
  return state;
}

// The parts under the report state, as real as they can be here: the secure store in a
// temporary folder (a restart opens a new store over the same folder), the upload client over
// TLS against the diagnostics stand-in knowing kReportKey, and the cells the account controller
// and the subscription publish, which the test sets. Time is the given virtual clock.
class ReportStateRig {
  // First, as the members below use it.
  qox::testing::FakeScheduler& _scheduler;

 public:
  explicit ReportStateRig(qox::testing::FakeScheduler& scheduler) : _scheduler(scheduler) {
    _openStore();
    subscribe(kReportKey);
  }
  ~ReportStateRig() {
    protection->releaseReads();
    settleStore();
  }

  std::filesystem::path folder() const { return temp.path() / "QOX"; }

  // The stored subscription now points at the key's URL on the stand-in, and the app has read
  // it again.
  void subscribe(const QString& key) {
    const QUrl url = service.manifestUrl(key);
    run(store->replaceRecordNext(
        core::SubscriptionRecord(0, core::ActiveSubscription{url, "{}", std::nullopt})));
    manifestUrl.set(AsyncValue<std::optional<QUrl>>::data(url));
  }
  void unsubscribe() {
    run(store->replaceRecordNext(core::SubscriptionRecord(0, core::NoSubscription{})));
    manifestUrl.set(AsyncValue<std::optional<QUrl>>::data(std::nullopt));
  }

  static std::string ownerOf(const std::string& scope = "scope-1",
                             const std::string& email = "user@example.com",
                             const QString& key = kReportKey) {
    return scope + ":" + email + ":" + key.toStdString();
  }
  // An attempt as an earlier run stored it.
  NativeReportAttempt storedAttempt(core::Duration age = std::chrono::hours(1),
                                    std::string owner = {}) const {
    NativeReportAttempt attempt;
    attempt.owner = owner.empty() ? ownerOf() : owner;
    attempt.requestId = "00112233445566778899aabbccddeeff";
    attempt.body = body;
    attempt.createdAt = std::chrono::floor<std::chrono::milliseconds>(_scheduler.now() - age);
    return attempt;
  }
  void storeText(const std::string& text) { file->write(kAttemptStoreKey, text); }
  std::optional<std::string> storedText() const { return file->read(kAttemptStoreKey); }
  std::optional<NativeReportAttempt> stored() const {
    const auto text = storedText();
    return text ? std::optional(NativeReportAttempt::decode(*text)) : std::nullopt;
  }

  // A hold on the report state, made on the first hold.
  Lease<DiagReportNotifier> lease() {
    if (!entry) entry = _makeEntry();
    return entry->lease();
  }
  // The app starts again over the same folder (every hold must be given back first).
  void restart() {
    entry.reset();
    settleStore();
    queue.reset();
    reportStore.reset();
    store.reset();
    _openStore();
    manifestUrl.set(AsyncValue<std::optional<QUrl>>::data(run(core::readManifestUrl(*store))));
  }
  // Waits until the queued store work has ended.
  bool settleStore() {
    return !queue || qox::testing::runUntil([this] { return !queue->busy(); },
                                            std::chrono::seconds(10), &_scheduler);
  }
  int posts() const { return service.posts(); }
  // The next status poll, or the next post (taken, then its answer lost), fails on the network,
  // with every retry the network layer makes; clearScripts ends that.
  void dropPolls() {
    service.scriptPolls({qox::testing::DiagScript::storeThenDrop(),
                         qox::testing::DiagScript::storeThenDrop(),
                         qox::testing::DiagScript::storeThenDrop()});
  }
  void dropPosts() {
    service.scriptPosts({qox::testing::DiagScript::storeThenDrop(),
                         qox::testing::DiagScript::storeThenDrop(),
                         qox::testing::DiagScript::storeThenDrop(),
                         qox::testing::DiagScript::storeThenDrop()});
  }
  void clearScripts() {
    service.scriptPolls({});
    service.scriptPosts({});
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return qox::testing::runTask(std::move(task), &_scheduler);
  }

  qox::testing::TempDir temp;
  qox::testing::TestPki root = qox::testing::TestPki::root("QOX report state root");
  qox::testing::DiagService service{root.issueServer(), {kReportKey.toLatin1()}};
  QByteArray body = core::encodeDiagReport(core::testing::fullReport());
  std::shared_ptr<SwitchableProtection> protection =
      std::make_shared<SwitchableProtection>(folder());
  std::shared_ptr<core::SecureKeyValueFile> file =
      std::make_shared<core::SecureKeyValueFile>(folder(), protection);
  std::unique_ptr<core::SecureSubscriptionStore> store;
  std::unique_ptr<SecureReportStore> reportStore;
  std::unique_ptr<NativeReportQueue> queue;
  std::unique_ptr<DiagClient> diag = std::make_unique<DiagClient>(
      _scheduler, QList<QUrl>{service.base()}, core::DeviceIdentity("device-7", "windows"),
      core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}));

  bool accountMode = true;
  NativeOperationFence fence;
  State<IosAccountState> account{signedInAs()};
  std::optional<std::string> scope = "scope-1";
  State<AsyncValue<std::optional<QUrl>>> manifestUrl;
  // Runs before each collection.
  std::function<QCoro::Task<>()> beforeCollect;
  int collections = 0;
  int urlReads = 0;
  // From this read of the stored manifest URL on, another key's URL is found, as if the
  // subscription had moved meanwhile.
  std::optional<int> otherUrlFrom;

  std::unique_ptr<SelfDisposingEntry<DiagReportNotifier>> entry;

 private:
  QCoro::Task<core::DiagReport> _collect(QString comment) {
    ++collections;
    if (beforeCollect) co_await beforeCollect();
    core::DiagReport report = core::testing::fullReport();
    report.comment = comment;
    co_return report;
  }
  QCoro::Task<std::optional<QUrl>> _readUrl() {
    ++urlReads;
    if (otherUrlFrom && urlReads >= *otherUrlFrom) co_return service.manifestUrl(kOtherReportKey);
    co_return co_await core::readManifestUrl(*store);
  }
  void _openStore() {
    store = std::make_unique<core::SecureSubscriptionStore>(_scheduler, file);
    reportStore = std::make_unique<SecureReportStore>(*store);
    queue = std::make_unique<NativeReportQueue>(_scheduler, *reportStore);
  }
  std::unique_ptr<SelfDisposingEntry<DiagReportNotifier>> _makeEntry() {
    return std::make_unique<SelfDisposingEntry<DiagReportNotifier>>(
        [this](SelfDisposingEntry<DiagReportNotifier>::LeaseSource self) {
          return std::make_shared<DiagReportNotifier>(
              DiagReportNotifier::Sources{
                  .scheduler = _scheduler,
                  .accountMode = accountMode,
                  .fence = fence.state(),
                  .account = account,
                  .ownerScope = [this] { return scope; },
                  .manifestUrl = manifestUrl,
                  .readManifestUrl = [this] { return _readUrl(); },
                  .queue = *queue,
                  .collect = [this](QString comment, QUrl) { return _collect(std::move(comment)); },
                  .client = [this]() -> DiagClient& { return *diag; },
              },
              std::move(self));
        });
  }
};

}  // namespace qox::app::testing
