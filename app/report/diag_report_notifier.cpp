/*
 * Runs the sending of a problem report and publishes its progress as a state: idle, sending, sent
 * or failed. Without account mode a send just collects, encodes and posts. In account mode a
 * report becomes an attempt with a request id, is written to the store through the queue before it
 * is posted, and is kept unchanged for later sends until it is taken, refused for good or
 * discarded. Coroutines carry the epoch they began with and check it after waits; _invalidate
 * raises it, so work begun for an earlier owner ends quietly.
 */
#include "app/report/diag_report_notifier.h"

#include <QStringList>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "app/report/diag_client.h"
#include "app/report/native_report_queue.h"
#include "core/diagnostics/diag_report_encoding.h"

namespace qox::app {
namespace {

// A service refusal that holds for these very bytes under this request id: the request id was
// already used for other bytes (409), or the body was refused as malformed or too large.
bool refusedForGood(const DiagResult& result) {
  // A rejected result without a status is not final. A 409 read as moving is not either, since
  // only rejected counts here.
  const auto* refused = std::get_if<DiagRefused>(&result);
  if (refused == nullptr || refused->refusal != DiagRefusal::rejected || !refused->status) {
    return false;
  }
  return *refused->status == 409 || *refused->status == 400 || *refused->status == 413;
}

// The access key: the last path segment of the manifest URL.
std::string lastSegment(const QUrl& url) {
  return url.path().section(QLatin1Char('/'), -1).toStdString();
}

}  // namespace

DiagReportNotifier::DiagReportNotifier(Sources sources, LeaseSource self)
    : _sources(std::move(sources)), _self(std::move(self)) {}

DiagReportNotifier::~DiagReportNotifier() = default;

core::WallTime DiagReportNotifier::_now() const { return _sources.scheduler.now(); }

void DiagReportNotifier::build() {
  if (_sources.accountMode) _hold();
  _fenceChanges = _sources.fence.listen([this](const std::int64_t&) { _invalidate(); });
  _previousAccount = _sources.account.get();
  _accountChanges =
      _sources.account.listen([this](const IosAccountState& next) { _onAccount(next); });
  _manifestUrlChanges = _sources.manifestUrl.listen(
      [this](const AsyncValue<std::optional<QUrl>>& value) { _onManifestUrl(value); });
  // Goes through the scheduler, so the idle state below is set first and does not overwrite what
  // the restore finds.
  if (_sources.accountMode) _scheduleRestore();
  _state.set(DiagReportIdle{});
}

void DiagReportNotifier::dispose() {
  _disposed = true;
  _fenceChanges.cancel();
  _accountChanges.cancel();
  _manifestUrlChanges.cancel();
  // Given back last: it may be the hold that keeps this object.
  auto held = std::move(_keepAlive);
}

void DiagReportNotifier::_onAccount(const IosAccountState& next) {
  // _invalidate may give back the hold on this object, and the code after it still uses the
  // object.
  const auto self = shared_from_this();
  const IosAccountState previous = std::exchange(_previousAccount, next);
  // Losing access, or a changed e-mail or key, drops the attempt; gaining access where there was
  // none does not.
  if (next.deleted || next.deletionPending || next.error == std::optional<std::string>("unauthorized")) {
    _invalidate();
  } else if (previous.access &&
             (!next.access || next.access->email != previous.access->email ||
              next.access->key != previous.access->key)) {
    _invalidate();
  }
  // _restore gives up while the account is still restoring, so it is tried again when that ends.
  if (previous.restoring && !next.restoring) _scheduleRestore();
}

void DiagReportNotifier::_onManifestUrl(const AsyncValue<std::optional<QUrl>>& value) {
  if (!_attempt || !value.hasData()) return;
  const auto self = shared_from_this();
  // A signed-out account has no owner, which also differs from the attempt's, so the attempt is
  // dropped then as well.
  if (_owner(*value.value()) != _attempt->owner) _invalidate();
}

void DiagReportNotifier::_scheduleRestore() {
  std::weak_ptr<DiagReportNotifier> weak = weak_from_this();
  _sources.scheduler.post([weak] {
    const auto self = weak.lock();
    if (self && !self->_disposed) self->_restore();
  });
}

void DiagReportNotifier::_hold() {
  if (!_keepAlive && !_disposed) _keepAlive = _self();
}

void DiagReportNotifier::_invalidate() {
  if (!_sources.accountMode || _disposed) return;
  const auto self = shared_from_this();
  // Raised before the state is set, so coroutines now waiting find their epoch outdated and leave
  // the new state alone.
  ++_epoch;
  _attempt.reset();
  _restored = false;
  _rejectedUnsaved = false;
  _unreadable = false;
  auto held = std::move(_keepAlive);
  _state.set(DiagReportIdle{});
  // Not awaited, as this plain function is called from listeners; the task swallows its own
  // failures.
  _clearStoredIgnoringFailure();
}

std::optional<std::string> DiagReportNotifier::_owner(
    const std::optional<QUrl>& manifestUrl) const {
  if (!manifestUrl) return std::nullopt;
  const std::optional<std::string> scope = _sources.ownerScope();
  if (!scope) return std::nullopt;
  const IosAccountState& account = _sources.account.get();
  if (!account.access || account.restoring || account.deleted || account.deletionPending ||
      account.error == std::optional<std::string>("unauthorized")) {
    return std::nullopt;
  }
  const std::string email = QString::fromStdString(account.access->email).toLower().toStdString();
  // The scope "s", the e-mail text "Ab" and a path ending in "/k1" give "s:ab:k1". A change in any
  // of the three makes another owner.
  return *scope + ":" + email + ":" + lastSegment(*manifestUrl);
}

QCoro::Task<bool> DiagReportNotifier::_owned(std::int64_t epoch, std::string owner) {
  const auto self = shared_from_this();
  if (!_isCurrent(epoch)) co_return false;
  auto reading = _sources.readManifestUrl();
  const std::optional<QUrl> url = co_await reading;
  // Checked again, because the account may have changed while the URL was read. An owner of none
  // equals no text, so a signed-out account gives false.
  if (!_isCurrent(epoch)) co_return false;
  co_return _owner(url) == owner;
}

void DiagReportNotifier::_show(const DiagResult& result) {
  if (const auto* sent = std::get_if<DiagSent>(&result)) {
    _state.set(DiagReportSent{sent->id});
  } else {
    _state.set(DiagReportFailed{std::get<DiagRefused>(result).refusal});
  }
}

// --- Store operations. ---

QCoro::Task<> DiagReportNotifier::_queueWrite(std::int64_t epoch, std::string owner,
                                              std::string text) {
  const auto self = shared_from_this();
  // Ownership is checked inside the step, when the queue runs it, and not when it is queued. The
  // step hands copies to a member coroutine, so nothing refers to the lambda's captures once it
  // has returned.
  std::function<QCoro::Task<>()> step = [self, epoch, owner, text] {
    return self->_writeIfOwned(epoch, owner, text);
  };
  auto queued = _sources.queue.run<void>(std::move(step));
  co_await queued;
}

QCoro::Task<> DiagReportNotifier::_queueClear(std::int64_t epoch, std::string owner) {
  const auto self = shared_from_this();
  std::function<QCoro::Task<>()> step = [self, epoch, owner] {
    return self->_clearIfOwned(epoch, owner, false);
  };
  auto queued = _sources.queue.run<void>(std::move(step));
  co_await queued;
}

QCoro::Task<> DiagReportNotifier::_writeIfOwned(std::int64_t epoch, std::string owner,
                                                std::string text) {
  const auto self = shared_from_this();
  auto check = _owned(epoch, std::move(owner));
  // Skipped without an error, so callers ask _owned again before they count on the write.
  if (!co_await check) co_return;
  auto writing = _sources.queue.store().write(std::move(text));
  co_await writing;
}

QCoro::Task<> DiagReportNotifier::_clearIfOwned(std::int64_t epoch, std::string owner,
                                                bool failUnlessOwned) {
  const auto self = shared_from_this();
  auto check = _owned(epoch, std::move(owner));
  if (co_await check) {
    auto clearing = _sources.queue.store().clear();
    co_await clearing;
  } else if (failUnlessOwned) {
    // Tells newReport that nothing was cleared, so the attempt stays in memory; _queueClear passes
    // false and goes on quietly.
    throw std::runtime_error("owner changed");
  }
}

QCoro::Task<> DiagReportNotifier::_clearStoredIgnoringFailure() {
  // The step uses only the queue and no member of this object, so the queue must outlive it. There
  // is no owner check, as the stored attempt is to go whoever owns it.
  NativeReportQueue& queue = _sources.queue;
  try {
    std::function<QCoro::Task<>()> step = [&queue] { return queue.store().clear(); };
    auto queued = queue.run<void>(std::move(step));
    co_await queued;
  } catch (...) {
  }
}

// --- Restore. ---

QCoro::Task<> DiagReportNotifier::_restore() {
  const auto self = shared_from_this();
  if (_disposed || _restoring || _attempt || _sending() || _sources.account.get().restoring) {
    co_return;
  }
  _restoring = true;
  const std::int64_t epoch = _epoch;
  try {
    auto steps = _restoreSteps(epoch);
    co_await steps;
  } catch (...) {
    // _restored stays false here, so the next send tries the store again.
    if (_isCurrent(epoch)) _state.set(DiagReportFailed{DiagRefusal::unavailable});
  }
  _restoring = false;
}

QCoro::Task<> DiagReportNotifier::_restoreSteps(std::int64_t epoch) {
  NativeReportQueue& queue = _sources.queue;
  std::function<QCoro::Task<std::optional<std::string>>()> read = [&queue] {
    return queue.store().read();
  };
  auto reading = queue.run<std::optional<std::string>>(std::move(read));
  const std::optional<std::string> text = co_await reading;
  if (!_isCurrent(epoch)) co_return;
  if (!text) {
    _restored = true;
    co_return;
  }
  std::optional<NativeReportAttempt> stored;
  try {
    stored = NativeReportAttempt::decode(*text);
  } catch (...) {
  }
  if (!stored) {
    // _restored stays false, so send cannot write a new attempt over the unreadable one; newReport
    // can discard it.
    _unreadable = true;
    _state.set(DiagReportFailed{DiagRefusal::rejected});
    co_return;
  }
  _unreadable = false;
  auto check = _owned(epoch, stored->owner);
  if (co_await check) {
    _attempt = stored;
    _restored = true;
    _state.set(
        DiagReportFailed{stored->rejected ? DiagRefusal::rejected : DiagRefusal::unavailable});
    co_return;
  }
  // _owned is also false for an outdated epoch, and then this restore must leave the store alone.
  if (!_isCurrent(epoch)) co_return;
  // Another owner's attempt goes without a word.
  std::function<QCoro::Task<>()> clear = [&queue] { return queue.store().clear(); };
  auto clearing = queue.run<void>(std::move(clear));
  co_await clearing;
  if (_isCurrent(epoch)) _restored = true;
}

// --- Send. ---

QCoro::Task<> DiagReportNotifier::send(QString comment) {
  const auto self = shared_from_this();
  if (_disposed || _sending() || _restoring) co_return;
  if (!_sources.accountMode) {
    auto direct = _sendDirect(std::move(comment));
    co_await direct;
    co_return;
  }
  const std::int64_t epoch = _epoch;
  // A stored attempt has to be found first, or a new report would be written over it.
  if (!_restored) {
    auto restoring = _restore();
    co_await restoring;
  }
  if (_isCurrent(epoch) && _restored && !_restoring) {
    auto sending = _sendNative(std::move(comment));
    co_await sending;
  }
}

QCoro::Task<> DiagReportNotifier::_sendDirect(QString comment) {
  const auto self = shared_from_this();
  _state.set(DiagReportSending{});
  DiagResult result = DiagRefused{DiagRefusal::unavailable, std::nullopt};
  try {
    auto reading = _sources.readManifestUrl();
    const std::optional<QUrl> url = co_await reading;
    if (_disposed) co_return;
    if (!url) {
      _state.set(DiagReportFailed{DiagRefusal::unknownKey});
      co_return;
    }
    auto collecting = _sources.collect(std::move(comment), *url);
    const core::DiagReport report = co_await collecting;
    if (_disposed) co_return;
    auto posting = _sources.client().send(*url, core::encodeDiagReport(report));
    result = co_await posting;
  } catch (...) {
    result = DiagRefused{DiagRefusal::unavailable, std::nullopt};
  }
  if (!_disposed) _show(result);
}

QCoro::Task<> DiagReportNotifier::_sendNative(QString comment) {
  const auto self = shared_from_this();
  // Taken again for this send, since an earlier success or _invalidate gives it back.
  _hold();
  const std::int64_t epoch = _epoch;
  _state.set(DiagReportSending{});
  try {
    auto steps = _sendNativeSteps(epoch, std::move(comment));
    co_await steps;
  } catch (...) {
    if (_isCurrent(epoch)) {
      // When storing the rejected mark fails, the attempt in memory is already marked, so the
      // screen shows rejected and not unavailable.
      const bool rejected = _attempt && _attempt->rejected;
      _state.set(DiagReportFailed{rejected ? DiagRefusal::rejected : DiagRefusal::unavailable});
    }
    co_return;
  }
  // A send that ended early while still current (the owner check failed, nothing was sent)
  // must not leave the screen at sending.
  if (_isCurrent(epoch) && _sending()) _state.set(DiagReportFailed{DiagRefusal::unavailable});
}

QCoro::Task<> DiagReportNotifier::_sendNativeSteps(std::int64_t epoch, QString comment) {
  auto reading = _sources.readManifestUrl();
  const std::optional<QUrl> url = co_await reading;
  if (!_isCurrent(epoch)) co_return;
  if (!url) {
    _state.set(DiagReportFailed{DiagRefusal::unknownKey});
    co_return;
  }
  const std::optional<std::string> owner = _owner(url);
  if (!owner) {
    _state.set(DiagReportFailed{DiagRefusal::unavailable});
    co_return;
  }

  if (_attempt && _attempt->rejected) {
    // The refusal is known but its mark may not have reached the store; this send only repeats the
    // write and posts nothing.
    if (_rejectedUnsaved) {
      auto writing = _queueWrite(epoch, *owner, _attempt->encode());
      co_await writing;
      if (!co_await _owned(epoch, *owner)) co_return;
      _rejectedUnsaved = false;
    }
    _state.set(DiagReportFailed{DiagRefusal::rejected});
    co_return;
  }
  // An attempt that is no longer current is not posted; canStartNewReport answers true for it.
  if (_attempt && !_attempt->current(_now())) {
    _state.set(DiagReportFailed{DiagRefusal::rejected});
    co_return;
  }
  // The comment goes only into a new attempt; with one at hand the new text is left out and the
  // stored body is sent.
  if (!_attempt) {
    auto collecting = _sources.collect(std::move(comment), *url);
    const core::DiagReport report = co_await collecting;
    if (!co_await _owned(epoch, *owner)) co_return;
    NativeReportAttempt made;
    made.owner = *owner;
    // Made once and stored with the body, so a retry carries the same id and the service can tell
    // a repeat.
    made.requestId = nativeRequestId();
    made.body = core::encodeDiagReport(report);
    // Kept at the stored form's precision, so a restart finds the very same attempt.
    made.createdAt = std::chrono::floor<std::chrono::milliseconds>(_now());
    made.rejected = false;
    // Stored before anything is sent.
    auto writing = _queueWrite(epoch, *owner, made.encode());
    co_await writing;
    if (!co_await _owned(epoch, *owner)) co_return;
    // Set only after the write, so a failed write leaves no attempt in memory and the next send
    // collects afresh.
    _attempt = std::move(made);
  }

  // An attempt of another owner is never sent.
  if (_attempt->owner != *owner) co_return;
  if (!co_await _owned(epoch, *owner)) co_return;
  // A copy, because _invalidate may reset _attempt while the request runs.
  const NativeReportAttempt attempt = *_attempt;
  const auto self = shared_from_this();
  const std::string stillOwner = *owner;
  DiagClient::StillOwned stillOwned = [self, epoch, stillOwner] {
    return self->_owned(epoch, stillOwner);
  };
  const QString requestId = QString::fromStdString(attempt.requestId);
  auto sending = _sources.client().sendNative(*url, attempt.body, requestId, std::move(stillOwned));
  const DiagResult result = co_await sending;
  if (!co_await _owned(epoch, *owner)) co_return;

  if (std::holds_alternative<DiagSent>(result)) {
    // If clearing fails, the attempt stays and the next send polls for the same request id, under
    // which the service already took the report.
    auto clearing = _queueClear(epoch, *owner);
    co_await clearing;
    if (!co_await _owned(epoch, *owner)) co_return;
    _attempt.reset();
    // May release the last outside hold; self, declared above, keeps the object for _show.
    auto held = std::move(_keepAlive);
  } else if (refusedForGood(result)) {
    // Marked by way of the stored form, so memory holds just what a later restore would read.
    _attempt = NativeReportAttempt::decode(attempt.encode(true));
    // Set before the write: if that throws, the next send stores the mark again.
    _rejectedUnsaved = true;
    auto writing = _queueWrite(epoch, *owner, _attempt->encode());
    co_await writing;
    if (!co_await _owned(epoch, *owner)) co_return;
    _rejectedUnsaved = false;
  }
  // Any other refusal keeps the stored attempt, to be sent again as it is.
  _show(result);
}

// --- A fresh start. ---

bool DiagReportNotifier::canStartNewReport() const {
  if (_unreadable) return true;
  if (!_attempt) return false;
  if (_attempt->rejected) return true;
  return !_attempt->current(_now());
}

QCoro::Task<bool> DiagReportNotifier::newReport() {
  const auto self = shared_from_this();
  if (!_sources.accountMode || _disposed || !canStartNewReport() || _sending() || _restoring) {
    co_return false;
  }
  const std::int64_t epoch = _epoch;
  _state.set(DiagReportSending{});
  try {
    auto steps = _newReportSteps(epoch);
    const bool done = co_await steps;
    // An end without a discard while still current is a failure, never a stuck "sending".
    if (!done && _isCurrent(epoch) && _sending()) {
      _state.set(DiagReportFailed{DiagRefusal::rejected});
    }
    co_return done;
  } catch (...) {
    if (_isCurrent(epoch)) _state.set(DiagReportFailed{DiagRefusal::rejected});
    co_return false;
  }
}

QCoro::Task<bool> DiagReportNotifier::_newReportSteps(std::int64_t epoch) {
  auto reading = _sources.readManifestUrl();
  const std::optional<QUrl> url = co_await reading;
  if (!_isCurrent(epoch)) co_return false;
  const std::optional<std::string> owner = _owner(url);
  if (!owner) {
    _state.set(DiagReportFailed{DiagRefusal::unavailable});
    co_return false;
  }
  const auto self = shared_from_this();
  const std::string who = *owner;
  std::function<QCoro::Task<>()> step = [self, epoch, who] {
    // The true makes the step throw when the owner changed, so the resets below are not reached
    // while the store still holds the attempt.
    return self->_clearIfOwned(epoch, who, true);
  };
  auto queued = _sources.queue.run<void>(std::move(step));
  co_await queued;
  if (!co_await _owned(epoch, *owner)) co_return false;
  // Memory is reset only after the store is cleared. _restored is true because the store has just
  // been emptied, so the next send collects a fresh report without reading it.
  _attempt.reset();
  _restored = true;
  _unreadable = false;
  _rejectedUnsaved = false;
  _state.set(DiagReportIdle{});
  co_return true;
}

}  // namespace qox::app
