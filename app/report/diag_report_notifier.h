#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/async_value.h"
#include "app/container/self_disposing_entry.h"
#include "app/container/state.h"
#include "app/feature_records/ios_account.h"
#include "app/report/diag_report_state.h"
#include "app/report/diag_result.h"
#include "app/report/native_report_attempt.h"
#include "core/diagnostics/diag_report.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class DiagClient;
class NativeReportQueue;

// The state of the report screen: idle, sending, sent, or failed with the service's refusal.
//
// In account mode a report is first kept as an attempt in the secure store, bound to the
// signed-in owner (the account's report scope, its e-mail and the access key) under a random
// request id, and only then sent idempotently; an attempt that did not go is shown again after
// a restart and resent with the same id and bytes until the service takes it, refuses it for
// good, or it is 29 days old. A change of account, key or operation fence discards it. Without
// account mode a report is collected and posted at once.
//
// The notifier is the value of a self-disposing entry: it goes when its screen is gone, unless
// it keeps a hold on itself, which it does in account mode from its start and during each send,
// until an invalidation or a successful send gives it back. Every operation holds the object
// and, after each wait, acts only while it is still current: not disposed and no invalidation
// since it began (the epoch). Lives on the UI thread.
class DiagReportNotifier : public std::enable_shared_from_this<DiagReportNotifier> {
 public:
  using LeaseSource = SelfDisposingEntry<DiagReportNotifier>::LeaseSource;

  struct Sources {
    core::Scheduler& scheduler;
    bool accountMode = true;
    // The native-operation fence: every change discards the attempt.
    const State<std::int64_t>& fence;
    // The account controller's state, and its report scope now.
    const State<IosAccountState>& account;
    std::function<std::optional<std::string>()> ownerScope;
    // The stored manifest URL as the app follows it, and a fresh read of it.
    const State<AsyncValue<std::optional<QUrl>>>& manifestUrl;
    std::function<QCoro::Task<std::optional<QUrl>>()> readManifestUrl;
    NativeReportQueue& queue;
    // Gathers the report for the comment and the manifest URL.
    std::function<QCoro::Task<core::DiagReport>(QString comment, QUrl manifestUrl)> collect;
    std::function<DiagClient&()> client;
  };

  DiagReportNotifier(Sources sources, LeaseSource self);
  ~DiagReportNotifier();
  DiagReportNotifier(const DiagReportNotifier&) = delete;
  DiagReportNotifier& operator=(const DiagReportNotifier&) = delete;

  const State<DiagReportState>& state() const { return _state; }
  const DiagReportState& current() const { return _state.get(); }

  // Called by the entry once the notifier is its value: follows the fence, the account and the
  // manifest URL, and in account mode holds itself and looks at the stored attempt once the
  // current step has returned.
  void build();
  // Called by the entry when the last hold has ended.
  void dispose();

  // Sends a report with the comment; in account mode the loaded attempt instead, when there is
  // one. Does nothing while sending or restoring.
  QCoro::Task<> send(QString comment);
  // Discards the stored attempt when that is allowed; true when it was and the state is idle.
  QCoro::Task<bool> newReport();
  // True for an unreadable stored text, and for a loaded attempt that was refused for good or
  // is no longer current.
  bool canStartNewReport() const;

  const std::optional<NativeReportAttempt>& attempt() const { return _attempt; }
  bool restoring() const { return _restoring; }
  bool restored() const { return _restored; }
  bool unreadable() const { return _unreadable; }
  bool disposed() const { return _disposed; }
  // Whether the notifier keeps a hold on itself now.
  bool keptAlive() const { return static_cast<bool>(_keepAlive); }

 private:
  bool _isCurrent(std::int64_t epoch) const { return !_disposed && _epoch == epoch; }
  bool _sending() const { return std::holds_alternative<DiagReportSending>(_state.get()); }
  core::WallTime _now() const;

  void _onAccount(const IosAccountState& next);
  void _onManifestUrl(const AsyncValue<std::optional<QUrl>>& value);
  void _scheduleRestore();
  QCoro::Task<> _restore();
  QCoro::Task<> _restoreSteps(std::int64_t epoch);
  QCoro::Task<> _sendNative(QString comment);
  QCoro::Task<> _sendNativeSteps(std::int64_t epoch, QString comment);
  QCoro::Task<> _sendDirect(QString comment);
  QCoro::Task<bool> _newReportSteps(std::int64_t epoch);
  QCoro::Task<bool> _owned(std::int64_t epoch, std::string owner);
  std::optional<std::string> _owner(const std::optional<QUrl>& manifestUrl) const;
  void _invalidate();
  void _hold();
  void _show(const DiagResult& result);

  // Store operations through the queue, each done only while the owner still holds.
  QCoro::Task<> _queueWrite(std::int64_t epoch, std::string owner, std::string text);
  QCoro::Task<> _queueClear(std::int64_t epoch, std::string owner);
  QCoro::Task<> _writeIfOwned(std::int64_t epoch, std::string owner, std::string text);
  QCoro::Task<> _clearIfOwned(std::int64_t epoch, std::string owner, bool failUnlessOwned);
  QCoro::Task<> _clearStoredIgnoringFailure();

  Sources _sources;
  LeaseSource _self;
  State<DiagReportState> _state{DiagReportIdle{}};
  std::optional<NativeReportAttempt> _attempt;
  bool _restoring = false;
  bool _restored = false;
  bool _rejectedUnsaved = false;
  bool _unreadable = false;
  Lease<DiagReportNotifier> _keepAlive;
  std::int64_t _epoch = 0;
  bool _disposed = false;
  IosAccountState _previousAccount;
  core::Subscription _fenceChanges;
  core::Subscription _accountChanges;
  core::Subscription _manifestUrlChanges;
};

}  // namespace qox::app
