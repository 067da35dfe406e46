// Key change.
#include "app/account/account_failure.h"
#include "app/account/account_identifiers.h"
#include "app/account/attempt.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_api_error.h"
#include "core/store/account_data_store.h"

namespace qox::app {

QCoro::Task<> IosAccountController::startRotation() {
  if (!_token || _blocked() || _receipt || !_state.get().access) {
    throw IosApiError("unauthorized");
  }
  if (_rotationId) {
    co_await checkRotation();
    co_return;
  }
  const Alive alive = _alive;
  const std::uint64_t generation = _generation;
  const std::optional<std::string> token = _token;
  const IosAccess access = *_state.get().access;
  _publish(IosAccountState{.busy = true, .access = access});
  auto step = [&]() -> QCoro::Task<> {
    const std::optional<IosKeyOperation> pending = co_await _recoverPending();
    if (_owns(generation, token)) {
      if (pending) {
        // The service already holds a change: it is adopted instead of asking for a code.
        co_await _persist(access);
        _publish(IosAccountState{.rotationPending = true, .access = access});
      } else {
        auto asking = _api().startRotation(*token);
        co_await asking;
        _mounted(alive);
      }
    }
  };
  const Ending ending =
      co_await _ended(alive, step(), Deleted::finished, [&] { return _owns(generation, token); });
  if (ending.kind == Ending::Kind::gone) co_return;
  // An account gone at the service is finished here, and the caller still learns why.
  if (ending.kind == Ending::Kind::deleted) std::rethrow_exception(ending.failure);
  if (ending.clearing) _failDeletionOfKeyChange(access, ending.clearing);
  std::exception_ptr failure = ending.failure;
  if (ending.failed() && ending.code == "key_rotation_pending") {
    const auto recovering = co_await attempt(_recoverPending());
    if (!*alive) co_return;
    if (recovering.value && *recovering.value && _owns(generation, token)) {
      const auto saving = co_await attempt(_persist(access));
      if (!*alive) co_return;
      if (!saving.failure) {
        _publish(IosAccountState{.rotationPending = true, .access = access});
        failure = nullptr;
      } else {
        failure = saving.failure;
      }
    } else if (recovering.failure) {
      failure = recovering.failure;
    }
  }
  if (failure) _noteSessionEnded(failure);
  // The ending: a state still busy shows the change as it now stands.
  if (_owns(generation, token) && _state.get().busy) {
    _publish(IosAccountState{.rotationPending = _rotationId.has_value(), .access = access});
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> IosAccountController::rotate(std::string code) {
  if (!_token || _blocked() || _receipt || !_state.get().access) co_return false;
  if (_rotationId) {
    co_await checkRotation();
    co_return true;
  }
  const Alive alive = _alive;
  const std::uint64_t generation = _generation;
  const std::optional<std::string> token = _token;
  const IosAccess access = *_state.get().access;
  _publish(IosAccountState{.busy = true, .access = access});
  bool sent = false;
  auto step = [&]() -> QCoro::Task<> {
    _rotationUrl = co_await _readManifestUrl();
    if (!_owns(generation, token) || !_isOneOfKeysUrls(_rotationUrl, access.key)) {
      throw IosApiError("access");
    }
    auto asking = _api().rotationStatus(*token);
    const IosKeyOperation held = co_await asking;
    _mounted(alive);
    if (!_owns(generation, token)) co_return;
    if (held.state == "pending") {
      // The typed code is not sent: the change the service holds is followed instead.
      _rotationId = held.operationId;
      co_await _persist(access);
      if (_owns(generation, token)) {
        _publish(IosAccountState{.rotationPending = true, .access = access});
      }
      co_return;
    }
    _refusedRotation.reset();
    _rotationId = newKeyOperationId();
    // Saved before it is sent, so that a change the service took is never lost.
    co_await _persist(access);
    if (!_owns(generation, token)) co_return;
    const std::optional<QUrl> now = co_await _readManifestUrl();
    if (now != _rotationUrl) {
      co_await _detachRotationOwner();
      co_return;
    }
    sent = true;
    auto changing = _api().rotateOperation(*token, code, *_rotationId);
    const IosKeyOperation operation = co_await changing;
    _mounted(alive);
    if (_owns(generation, token)) co_await _applyRotation(operation, access, generation, token);
  };
  const Ending ending =
      co_await _ended(alive, step(), Deleted::finished, [&] { return _owns(generation, token); });
  if (!ending.failed()) co_return true;
  if (ending.clearing) _failDeletionOfKeyChange(access, ending.clearing);
  const std::optional<std::string>& service = ending.code;
  if (sent && (service == "code_invalid" || service == "code_expired")) {
    _refusedRotation = service;
    co_await _clearRefusedRotation(access, generation, token);
    co_return true;
  }
  if (!sent) {
    _rotationId.reset();
    _publish(IosAccountState{.access = access, .error = codeOf(ending.failure, "storage")});
    co_return true;
  }
  if (service == "key_rotation_pending") {
    // Any failure of this recovery is ignored: the change stays pending either way.
    const auto recovering = co_await attempt(_recoverPending());
    if (!*alive) co_return true;
    if (recovering.value && *recovering.value && _owns(generation, token)) {
      co_await attempt(_persist(access));
      if (!*alive) co_return true;
    }
  }
  // The answer is unknown: checkRotation settles it.
  if (_owns(generation, token)) {
    _publish(IosAccountState{.rotationPending = true,
                             .access = access,
                             .error = service == "unauthorized"
                                          ? std::optional<std::string>("unauthorized")
                                          : std::nullopt});
  }
  co_return true;
}

QCoro::Task<> IosAccountController::checkRotation() {
  if (!_rotationId || !_token || !_state.get().access || _blocked() || _receipt) co_return;
  const Alive alive = _alive;
  const std::uint64_t generation = _generation;
  const std::optional<std::string> token = _token;
  const std::string id = *_rotationId;
  const IosAccess access = *_state.get().access;
  _publish(IosAccountState{.busy = true, .rotationPending = true, .access = access});
  auto step = [&]() -> QCoro::Task<> {
    if (_refusedRotation) {
      co_await _clearRefusedRotation(access, generation, token);
      co_return;
    }
    auto asking = _api().rotationStatus(*token, id);
    const IosKeyOperation operation = co_await asking;
    _mounted(alive);
    if (!_owns(generation, token) || _rotationId != id) co_return;
    if (operation.state != "not_found") {
      co_await _applyRotation(operation, access, generation, token);
      co_return;
    }
    const std::optional<QUrl> current = co_await _readManifestUrl();
    if (current != _rotationUrl) {
      co_await _detachRotationOwner();
      co_return;
    }
    if (!_owns(generation, token)) co_return;
    // The service does not know the change (its id never arrived): it will not complete.
    const std::optional<std::string> failed = "rotation_failed";
    co_await _endKeyChange(access, generation, token, failed);
  };
  const Ending ending =
      co_await _ended(alive, step(), Deleted::finished, [&] { return _owns(generation, token); });
  if (!ending.failed()) co_return;
  if (ending.clearing) _failDeletionOfKeyChange(access, ending.clearing);
  _publish(IosAccountState{.rotationPending = true,
                           .access = access,
                           .error = ending.code == "unauthorized"
                                        ? std::optional<std::string>("unauthorized")
                                        : std::nullopt});
}

QCoro::Task<> IosAccountController::_applyRotation(IosKeyOperation operation, IosAccess access,
                                                   std::uint64_t generation,
                                                   std::optional<std::string> token) {
  const Alive alive = _alive;
  if (!_owns(generation, token)) co_return;
  const std::optional<QUrl> current = co_await _readManifestUrl();
  if (!_owns(generation, token)) co_return;
  if (current != _rotationUrl) {
    // Another key was imported meanwhile, unless it is already the new key's.
    const bool switched = operation.state == "completed" && operation.access &&
                          _isOneOfKeysUrls(current, operation.access->key);
    if (!switched) {
      co_await _detachRotationOwner();
      co_return;
    }
  }
  if (operation.operationId != _rotationId) throw IosApiError("server_error");
  if (operation.state == "completed") {
    const IosAccess next = *operation.access;
    if (core::normalisedEmail(next.email) != core::normalisedEmail(access.email)) {
      throw IosApiError("server_error");
    }
    if (next.key != access.key) _fenceNativeOperations();
    // The new record is kept with the change still recorded until the new key is bound.
    co_await _persist(next);
    if (!_owns(generation, token)) co_return;
    co_await _bind(next);
    if (!_owns(generation, token)) co_return;
    co_await _persist(next, true);
    if (!_owns(generation, token)) co_return;
    _rotationId.reset();
    _publish(IosAccountState{.access = next});
  } else if (operation.state == "failed") {
    co_await _persist(access, true);
    if (!_owns(generation, token)) co_return;
    _rotationId.reset();
    _publish(IosAccountState{.access = access, .error = "rotation_failed"});
  } else {
    _publish(IosAccountState{.rotationPending = true, .access = access});
  }
}

QCoro::Task<> IosAccountController::_detachRotationOwner() {
  const Alive alive = _alive;
  _generation += 1;
  _fenceNativeOperations();
  _token.reset();
  _rotationId.reset();
  _rotationUrl.reset();
  std::function<QCoro::Task<>()> clearing = [this, alive] { return _clearIfAlive(alive); };
  // The subscription, the tunnel and the engine are left alone; a failed clear leaves the saved
  // session for the next sign-in to replace.
  co_await attempt(_queued(std::move(clearing)));
  if (*alive) _publish(IosAccountState{});
}

QCoro::Task<> IosAccountController::_clearRefusedRotation(IosAccess access,
                                                          std::uint64_t generation,
                                                          std::optional<std::string> token) {
  co_await _endKeyChange(access, generation, token, _refusedRotation);
}

// Ends the key change with the error shown: saved without it, then forgotten. When the save
// fails the change stays, with "storage"; the next check tries again (a refused code recorded
// is cleared without a request).
QCoro::Task<> IosAccountController::_endKeyChange(IosAccess access, std::uint64_t generation,
                                                  std::optional<std::string> token,
                                                  std::optional<std::string> error) {
  const Alive alive = _alive;
  const auto clearing = co_await attempt(_persist(access, true));
  if (!*alive || !_owns(generation, token)) co_return;
  if (clearing.failure) {
    _publish(IosAccountState{.rotationPending = true, .access = access, .error = "storage"});
    co_return;
  }
  _rotationId.reset();
  _rotationUrl.reset();
  _refusedRotation.reset();
  _publish(IosAccountState{.access = access, .error = error});
}

// The account is gone at the service, but clearing it here failed: the state leaves busy as
// refresh does in the same case, and the failure goes on.
void IosAccountController::_failDeletionOfKeyChange(const IosAccess& access,
                                                    const std::exception_ptr& clearing) {
  _publish(IosAccountState{
      .rotationPending = _rotationId.has_value(), .access = access, .error = "vpn_stop"});
  std::rethrow_exception(clearing);
}

}  // namespace qox::app
