// Session restore at start.
#include "app/account/account_failure.h"
#include "app/account/attempt.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_session_store.h"
#include "app/account/saved_session.h"

namespace qox::app {

// Clears the running flag at every way out of restore, unless the controller is gone.
struct IosAccountController::RestoreRunning {
  explicit RestoreRunning(IosAccountController& controller)
      : controller(controller), alive(controller._alive) {
    controller._restoreRunning = true;
  }
  ~RestoreRunning() { end(); }
  void end() {
    if (*alive) controller._restoreRunning = false;
  }
  IosAccountController& controller;
  Alive alive;
};

QCoro::Task<> IosAccountController::restore() {
  if (_restoreRunning || _state.get().busy) co_return;
  const Alive alive = _alive;
  RestoreRunning running(*this);
  _publish(IosAccountState{.restoring = true, .access = _state.get().access});
  auto step = [&]() -> QCoro::Task<> {
    auto reading = _store().read();
    const std::optional<std::string> text = co_await reading;
    _mounted(alive);
    if (!text) {
      _publish(IosAccountState{});
      co_return;
    }
    // Taken whole or not at all: a session with one bad member leaves nothing in memory.
    const SavedSession session = SavedSession::decode(*text);
    _token = session.token;
    _receipt = session.receipt;
    _rotationId = session.rotationId;
    _rotationUrl = session.rotationUrl;
    _email = session.access.email;
    const IosAccess& access = session.access;
    const std::optional<QUrl> stored = co_await _readManifestUrl();
    const bool matched = _isOneOfKeysUrls(stored, access.key);
    if (matched) {
      _publish(IosAccountState{.deletionPending = _receipt.has_value(),
                               .rotationPending = _rotationId.has_value(),
                               .access = access});
    } else {
      // The saved session stays on disk until a sign-in replaces it or a clearing deletes it.
      _publish(IosAccountState{});
    }
    running.end();
    // The follow-ups report their own failures.
    if (_receipt) {
      co_await attempt(checkDeletion());
      co_return;
    }
    if (_rotationId) {
      co_await _restoreKeyChange(access, stored, matched);
      co_return;
    }
    if (!matched) {
      _token.reset();
      co_return;
    }
    co_await attempt(refresh());
  };
  const Ending ending = co_await _ended(alive, step());
  if (!ending.failed()) co_return;
  // A receipt taken over before the failure still offers the deletion check.
  _publish(IosAccountState{
      .deletionPending = _receipt.has_value(), .access = _state.get().access, .error = "storage"});
}

// A key change that was under way when the app stopped. It may already have moved the
// subscription to the new key, or saved the new record before the switch: the service is asked
// before the session is given up.
QCoro::Task<> IosAccountController::_restoreKeyChange(IosAccess access, std::optional<QUrl> stored,
                                                      bool matched) {
  const Alive alive = _alive;
  const std::optional<QUrl> recorded = _rotationUrl;
  if (!_rotationUrl) _rotationUrl = stored;
  if (matched) {
    co_await attempt(checkRotation());
    co_return;
  }
  const bool same = recorded && recorded == stored;
  const std::uint64_t generation = _generation;
  const std::optional<std::string> token = _token;
  if (same) _publish(IosAccountState{.busy = true, .rotationPending = true, .access = access});
  auto step = [&]() -> QCoro::Task<> {
    auto asking = _api().rotationStatus(*token, *_rotationId);
    const IosKeyOperation operation = co_await asking;
    _mounted(alive);
    if (!_owns(generation, token)) co_return;
    const bool switched = operation.state == "completed" && operation.access &&
                          (_isOneOfKeysUrls(stored, operation.access->key) || same);
    if (switched) {
      _publish(IosAccountState{.rotationPending = true, .access = access});
      co_await attempt(checkRotation());
      co_return;
    }
    if (same) {
      _publish(IosAccountState{.rotationPending = true, .access = access});
    } else {
      // Neither key is this device's subscription: the session is not resumed.
      _token.reset();
      _rotationId.reset();
    }
  };
  const Ending ending =
      co_await _ended(alive, step(), Deleted::finished, [&] { return _owns(generation, token); });
  if (!ending.failed()) co_return;
  // The account is gone at the service, but clearing it here failed.
  if (ending.clearing) {
    _publish(IosAccountState{.access = _state.get().access, .error = "storage"});
    co_return;
  }
  _publish(IosAccountState{.rotationPending = same,
                           .access = same ? std::optional(access) : std::nullopt,
                           .error = codeOf(ending.failure, "access")});
}

}  // namespace qox::app
