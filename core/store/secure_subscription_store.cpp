/*
 * Stores the subscription record and a few other texts as entries of the secure file without
 * blocking the UI thread. Entries go through _read, _write or _delete, which hand the file work to
 * a pool of one thread and resume the coroutine on the application's thread. Operations that read
 * before they write also run inside _processWide, which lets one of them at a time through a slot
 * shared by all stores. The slot has no lock, so the store must be used on the UI thread.
 */
#include "core/store/secure_subscription_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <coroutine>
#include <deque>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include "core/store/platform_storage_error.h"
#include "core/subscription/subscription_record_corrupt.h"
#include "core/subscription/subscription_store_conflict.h"
#include "core/subscription/subscription_store_exception.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// Names of entries inside the encrypted file: with another text here, what is already stored would
// no longer be found.
const std::string kSubscription = "qox.subscription";
const std::string kManifestUrl = "qox.manifest_url";
const std::string kCachedManifest = "qox.cached_manifest";
// The previous layout's keys, each list in the order it is consulted.
const std::vector<std::string> kLegacyUrlKeys = {kManifestUrl};
const std::vector<std::string> kLegacyCandidateKeys = {kCachedManifest};
const std::string kDeviceId = "qox.device_id";
const std::string kClashSecret = "qox.clash_secret";
const std::string kNativeReport = "qox.native.report.v1";
const std::string kIosAccount = "qox.ios.account";
const std::string kNativeLegal = "qox.native.legal.v18";

std::string typeName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && name != nullptr) {
    std::string result(name);
    std::free(name);
    return result;
  }
#endif
  return type.name();
}

// The storage error as the store reports it: the platform's code, else the error's type.
[[noreturn]] void refused(const char* operation, const std::exception_ptr& error) {
  try {
    // PlatformStorageError must be caught first: as a std::runtime_error it would also match
    // std::exception, and its code would be lost.
    std::rethrow_exception(error);
  } catch (const PlatformStorageError& e) {
    throw SubscriptionStoreException(operation, e.code());
  } catch (const std::exception& e) {
    throw SubscriptionStoreException(operation, typeName(typeid(e)));
  } catch (...) {
    throw SubscriptionStoreException(operation, "unknown");
  }
}

// Filled by the worker with either a value or an error, before the resume is queued; the coroutine
// reads it only after that.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

// Runs blocking storage work on the thread pool and resumes the awaiting coroutine with its
// result by a queued call on the application's (the UI) thread.
template <typename T>
class OffThread {
 public:
  OffThread(QThreadPool& pool, const char* operation, std::function<T()> work)
      : _pool(pool),
        _operation(operation),
        _work(std::move(work)),
        _outcome(std::make_shared<Outcome<T>>()) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    QObject* home = QCoreApplication::instance();
    _pool.start([work = std::move(_work), outcome = _outcome, waiter, home] {
      try {
        outcome->value.emplace(work());
      } catch (...) {
        outcome->error = std::current_exception();
      }
      // A queued call runs only once the event loop gets control again, so even a very quick
      // worker cannot resume the coroutine while await_suspend is still running on that thread.
      QMetaObject::invokeMethod(
          home, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    });
  }
  T await_resume() {
    // The error is translated here, on the awaiting side. The value is moved out, so one OffThread
    // is good for one co_await.
    if (_outcome->error) refused(_operation, _outcome->error);
    return std::move(*_outcome->value);
  }

 private:
  QThreadPool& _pool;
  const char* _operation;
  std::function<T()> _work;
  std::shared_ptr<Outcome<T>> _outcome;
};

// Result type for work that returns nothing, since std::optional<void> cannot exist.
struct Nothing {};

// The process-wide operation slot: the chained operation that runs now, and those waiting for
// it in the order they came. Used from the UI thread only.
struct OperationSlot {
  bool busy = false;
  std::deque<std::pair<std::coroutine_handle<>, Scheduler*>> waiting;

  static OperationSlot& instance() {
    static OperationSlot slot;
    return slot;
  }

  // Hands the slot to the next waiter (resumed after the current step), or empties it.
  void release() {
    if (waiting.empty()) {
      busy = false;
      return;
    }
    // busy stays true through the hand-over. If A ends while B and C wait, B is posted, and a D
    // that arrives before B resumes still queues behind C.
    const auto [next, scheduler] = waiting.front();
    waiting.pop_front();
    // A structured binding is captured through a copy of its own (clang 14 cannot capture one).
    scheduler->post([handle = next] { handle.resume(); });
  }
};

struct SlotTurn {
  Scheduler& scheduler;
  bool await_ready() const noexcept {
    auto& slot = OperationSlot::instance();
    if (slot.busy) return false;
    slot.busy = true;
    return true;
  }
  void await_suspend(std::coroutine_handle<> waiter) {
    OperationSlot::instance().waiting.emplace_back(waiter, &scheduler);
  }
  // Nothing to do: the slot was taken in await_ready or handed over by release.
  void await_resume() const noexcept {}
};

// Gives the slot back at scope end, on an exception too. Copying is barred because a second
// destructor would release a turn that belongs to another operation.
struct SlotRelease {
  SlotRelease() = default;
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() { OperationSlot::instance().release(); }
};

}  // namespace

SecureSubscriptionStore::SecureSubscriptionStore(Scheduler& scheduler,
                                                 std::shared_ptr<SecureKeyValueFile> storage)
    : _scheduler(scheduler), _storage(std::move(storage)), _pool(std::make_unique<QThreadPool>()) {
  // One worker that never expires: the file work of this store runs in order on one thread,
  // and that thread (with the crypto library's per-thread state) ends with the store.
  _pool->setMaxThreadCount(1);
  _pool->setExpiryTimeout(-1);
  const auto* app = QCoreApplication::instance();
  // Resumed coroutines arrive on the application's thread, and OperationSlot relies on being used
  // there alone.
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    throw std::logic_error("SecureSubscriptionStore belongs to the root isolate");
  }
}

SecureSubscriptionStore::~SecureSubscriptionStore() {
  // The thread's own state of the crypto library is otherwise freed only by a thread-exit
  // handler that may run after the process has looked for leaks.
  _pool->start([] { OPENSSL_thread_stop(); });
  // Work queued earlier runs first, so changes already handed over are still carried out.
  _pool->waitForDone();
}

// The operation must not call _processWide itself: the inner call would wait for a slot that its
// own caller holds. The bodies below therefore use _read, _write and readRecord directly.
template <typename T>
QCoro::Task<T> SecureSubscriptionStore::_processWide(std::function<QCoro::Task<T>()> operation) {
  co_await SlotTurn{_scheduler};
  const SlotRelease release;
  co_return co_await operation();
}

QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::_read(std::string key) {
  // A read of the start answers from the file's preloaded reading, without a trip to the worker.
  if (auto known = _storage->preloaded(key)) co_return std::move(*known);
  // The awaiter is a named local: g++ 12 mishandles temporaries inside a co_await expression.
  std::function<std::optional<std::string>()> work = [storage = _storage, key] {
    return storage->read(key);
  };
  OffThread<std::optional<std::string>> step(*_pool, "read", std::move(work));
  co_return co_await step;
}

QCoro::Task<> SecureSubscriptionStore::_write(std::string key, std::string value) {
  // Reads asked for from now on wait for the change.
  _storage->forgetPreloaded();
  std::function<Nothing()> work = [storage = _storage, key, value] {
    storage->write(key, value);
    return Nothing{};
  };
  OffThread<Nothing> step(*_pool, "write", std::move(work));
  co_await step;
}

QCoro::Task<> SecureSubscriptionStore::_delete(std::string key) {
  _storage->forgetPreloaded();
  std::function<Nothing()> work = [storage = _storage, key] {
    storage->remove(key);
    return Nothing{};
  };
  OffThread<Nothing> step(*_pool, "delete", std::move(work));
  co_await step;
}

// Asks one key after another and stops at the first that has a value. The list is taken by value,
// so it lives in the coroutine's frame across each suspension.
QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::_firstOf(
    std::vector<std::string> keys) {
  for (const auto& key : keys) {
    if (auto value = co_await _read(key)) co_return value;
  }
  co_return std::nullopt;
}

SubscriptionRecord SecureSubscriptionStore::_decode(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw SubscriptionRecordCorrupt("json");
  return SubscriptionRecord::fromJson(json);
}

QCoro::Task<std::optional<SubscriptionRecord>> SecureSubscriptionStore::readRecord() {
  // The current layout wins: when its record exists, the older keys are not looked at, even if the
  // record turns out corrupt and _decode throws.
  if (const auto text = co_await _read(kSubscription)) co_return _decode(*text);
  if (_legacyArmed) {
    const auto urlText = co_await _firstOf(kLegacyUrlKeys);
    if (urlText) {
      if (auto url = SubscriptionRecord::parseUrl(*urlText)) {
        auto candidate = co_await _firstOf(kLegacyCandidateKeys);
        // Data of the older layout counts as revision 0; a missing candidate is allowed, while a
        // URL that does not parse means no record.
        co_return SubscriptionRecord(0, LegacySubscription{*url, std::move(candidate)});
      }
    }
  }
  co_return std::nullopt;
}

QCoro::Task<> SecureSubscriptionStore::_writeRecord(SubscriptionRecord record) {
  std::string text = record.toJson().dump();
  // The new record is written before the old keys go, so a stop in between still leaves a record,
  // and readRecord prefers the new one. The flag falls only after both deletions, so a failed one
  // is tried again at the next write.
  co_await _write(kSubscription, std::move(text));
  if (_legacyArmed) {
    co_await _delete(kManifestUrl);
    co_await _delete(kCachedManifest);
    _legacyArmed = false;
  }
}

QCoro::Task<SubscriptionRecord> SecureSubscriptionStore::replaceNextBody(
    SubscriptionRecord record) {
  const std::int64_t given = record.revision();
  std::optional<std::int64_t> stored;
  try {
    const auto current = co_await readRecord();
    stored = current ? current->revision() : 0;
  } catch (...) {
    // Unreadable, a corrupt record included: the given revision is written.
  }
  // Keeps revisions rising: given 5, a stored 3 writes 5, a stored 5 writes 6 and a stored 7
  // writes 8. No record counts as 0, so given 0 becomes 1.
  const std::int64_t revision = !stored || *stored < given ? given : *stored + 1;
  SubscriptionRecord written = record.withRevision(revision);
  co_await _writeRecord(written);
  co_return written;
}

QCoro::Task<SubscriptionRecord> SecureSubscriptionStore::replaceRecordNext(
    SubscriptionRecord record) {
  return _processWide<SubscriptionRecord>([this, record] { return replaceNextBody(record); });
}

QCoro::Task<> SecureSubscriptionStore::replaceIfBody(SubscriptionRecord record,
                                                     std::optional<std::int64_t> expected) {
  std::optional<SubscriptionRecord> stored;
  try {
    stored = co_await readRecord();
  } catch (const SubscriptionRecordCorrupt&) {
    // A corrupt record has no revision to match, so it conflicts with every expectation, even that
    // of an empty store. Other read errors pass through.
    throw SubscriptionStoreConflict(expected, std::nullopt);
  }
  const std::optional<std::int64_t> found =
      stored ? std::optional<std::int64_t>(stored->revision()) : std::nullopt;
  // An empty expectation means that nothing may be stored yet. With 4 expected and 5 found, the
  // write is refused; data of the older layout is matched by 0.
  if (found != expected) throw SubscriptionStoreConflict(expected, found);
  co_await _writeRecord(std::move(record));
}

QCoro::Task<> SecureSubscriptionStore::replaceRecordIf(
    SubscriptionRecord record, std::optional<std::int64_t> expectedRevision) {
  return _processWide<void>(
      [this, record, expectedRevision] { return replaceIfBody(record, expectedRevision); });
}

QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::readDeviceId() {
  return _read(kDeviceId);
}
// Replaces one entry without reading it first, so it takes no turn in the slot; the single worker
// still keeps the file work in order.
QCoro::Task<> SecureSubscriptionStore::writeDeviceId(std::string id) {
  return _write(kDeviceId, std::move(id));
}
QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::readClashSecret() {
  return _read(kClashSecret);
}
QCoro::Task<> SecureSubscriptionStore::writeClashSecret(std::string secret) {
  return _write(kClashSecret, std::move(secret));
}
QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::readNativeReport() {
  return _read(kNativeReport);
}
// Waits its turn, so a write and a later clear run in the order they were asked for.
QCoro::Task<> SecureSubscriptionStore::writeNativeReport(std::string text) {
  return _processWide<void>([this, text] { return _write(kNativeReport, text); });
}
QCoro::Task<> SecureSubscriptionStore::clearNativeReport() {
  return _processWide<void>([this] { return _delete(kNativeReport); });
}
QCoro::Task<std::optional<std::string>> SecureSubscriptionStore::readIosAccountSession() {
  return _read(kIosAccount);
}
QCoro::Task<> SecureSubscriptionStore::writeIosAccountSession(std::string text) {
  return _processWide<void>([this, text] { return _write(kIosAccount, text); });
}
QCoro::Task<> SecureSubscriptionStore::clearIosAccountSession() {
  return _processWide<void>([this] { return _delete(kIosAccount); });
}

// Gives text that is sure to parse as an object: missing or unusable content reads as an empty
// one, and the next change overwrites it.
QCoro::Task<std::string> SecureSubscriptionStore::_nativeLegalReceipts() {
  const auto text = co_await _read(kNativeLegal);
  if (!text) co_return std::string("{}");
  const Json json = Json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) co_return std::string("{}");
  co_return *text;
}

QCoro::Task<> SecureSubscriptionStore::changeReceipt(std::string email,
                                                     std::optional<std::string> receipt) {
  // Needs the slot: two changes at once would both start from the same text, and the later write
  // would drop the earlier change.
  const std::string stored = co_await _nativeLegalReceipts();
  Json map = Json::parse(stored);
  const std::string key = normalisedEmail(email);
  if (receipt) {
    map[key] = *receipt;
  } else {
    map.erase(key);
  }
  co_await _write(kNativeLegal, map.dump());
}

QCoro::Task<> SecureSubscriptionStore::writeNativeLegalReceipt(std::string email,
                                                               std::string receipt) {
  return _processWide<void>([this, email, receipt] { return changeReceipt(email, receipt); });
}

QCoro::Task<> SecureSubscriptionStore::removeNativeLegalReceipt(std::string email) {
  return _processWide<void>([this, email] { return changeReceipt(email, std::nullopt); });
}

}  // namespace qox::core
