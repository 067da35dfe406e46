// Account deletion and sign-out.
#include <utility>

#include "app/account/account_failure.h"
#include "app/account/account_identifiers.h"
#include "app/account/attempt.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_api_error.h"

namespace qox::app {

QCoro::Task<> IosAccountController::deleteAccount() {
  if (_blocked() || !_token || !_state.get().access) co_return;
  if (_receipt) {
    co_await checkDeletion();
    co_return;
  }
  const Alive alive = _alive;
  const IosAccess access = *_state.get().access;
  _publish(IosAccountState{.busy = true, .access = access});
  auto step = [&]() -> QCoro::Task<> {
    auto asking = _api().deletionAvailable(*_token);
    const bool available = co_await asking;
    _mounted(alive);
    if (!available) throw IosApiError("deletion");
    if (!_receipt) _receipt = newDeletionReceipt();
    // Saved before the request: a deletion the service may have taken is never forgotten.
    co_await _persist(access);
    auto deleting = _api().deleteAccount(*_token, *_receipt);
    const std::string status = co_await deleting;
    _mounted(alive);
    _fenceNativeOperations();
    if (status == "pending") {
      _publish(IosAccountState{.deletionPending = true, .access = access});
      co_return;
    }
    if (status != "deleted") throw IosApiError("deletion");
    co_await _finishDeletion();
  };
  // An account already gone at the service is deleted here; a failure of that is shown as one
  // of the deletion.
  const Ending ending = co_await _ended(alive, step(), Deleted::finished);
  if (!ending.failed()) co_return;
  const bool held = _receipt.has_value();
  if (held) _fenceNativeOperations();
  _publish(IosAccountState{
      .deletionPending = held,
      .access = access,
      .error = !held && ending.code == "unauthorized" ? "unauthorized" : "deletion"});
}

QCoro::Task<> IosAccountController::checkDeletion() {
  if (!_receipt || _blocked()) co_return;
  const Alive alive = _alive;
  const std::optional<IosAccess> access = _state.get().access;
  _publish(IosAccountState{.busy = true, .deletionPending = true, .access = access});
  auto step = [&]() -> QCoro::Task<> {
    const std::optional<std::string> status = co_await _deletionStatusOrResend(access);
    if (!status) co_return;  // the deletion never started; the receipt was released
    if (status == "deleted") {
      co_await _finishDeletion();
      co_return;
    }
    _publish(IosAccountState{
        .deletionPending = true,
        .access = access,
        .error = status == "pending" ? std::nullopt : std::optional<std::string>("deletion")});
  };
  const Ending ending = co_await _ended(alive, step(), Deleted::finished);
  if (!ending.failed()) co_return;
  _publish(IosAccountState{
      .deletionPending = _receipt.has_value(), .access = access, .error = "deletion"});
}

// The deletion's status by the receipt. A receipt the service does not know is sent again with
// the token; when the token is refused too and the receipt is still unknown, the deletion never
// started: the receipt is released and the result is none.
QCoro::Task<std::optional<std::string>> IosAccountController::_deletionStatusOrResend(
    std::optional<IosAccess> access) {
  const Alive alive = _alive;
  const std::string receipt = *_receipt;
  const auto asked = co_await attempt(_api().deletionStatus(receipt));
  _mounted(alive);
  if (asked.value) co_return asked.value;
  if (serviceCode(asked.failure) != "not_found" || !_token) std::rethrow_exception(asked.failure);
  const auto resent = co_await attempt(_api().deleteAccount(*_token, receipt));
  _mounted(alive);
  if (resent.value) co_return resent.value;
  if (serviceCode(resent.failure) != "unauthorized" || !access) {
    std::rethrow_exception(resent.failure);
  }
  const auto again = co_await attempt(_api().deletionStatus(receipt));
  _mounted(alive);
  if (again.value) co_return again.value;
  if (serviceCode(again.failure) != "not_found") std::rethrow_exception(again.failure);
  co_await _releaseUnseenReceipt(*access);
  co_return std::nullopt;
}

QCoro::Task<> IosAccountController::_releaseUnseenReceipt(IosAccess access) {
  const Alive alive = _alive;
  const std::optional<std::string> remembered = std::exchange(_receipt, std::nullopt);
  const auto saving = co_await attempt(_persist(access));
  _mounted(alive);
  if (saving.failure) {
    _receipt = remembered;
    std::rethrow_exception(saving.failure);
  }
  // The account is unchanged at the service, but the token is no longer taken: sign in again.
  _publish(
      IosAccountState{.access = access, .error = "unauthorized", .notice = "deletion_not_started"});
}

QCoro::Task<> IosAccountController::logout() {
  if (_blocked() || _receipt) co_return;
  const Alive alive = _alive;
  const std::optional<IosAccess> previous = _state.get().access;
  _publish(IosAccountState{.busy = true, .access = previous});
  auto step = [&]() -> QCoro::Task<> {
    if (_token) {
      const auto closing = co_await attempt(_api().logout(*_token));
      _mounted(alive);
      // "unauthorized": the service had already ended the session.
      if (closing.failure && serviceCode(closing.failure) != "unauthorized") {
        std::rethrow_exception(closing.failure);
      }
    }
    _fenceNativeOperations();
    _token.reset();
    co_await _clearLocal();
    _publish(IosAccountState{});
  };
  const Ending ending = co_await _ended(alive, step());
  if (!ending.failed()) co_return;
  _publish(IosAccountState{.access = previous, .error = "logout"});
}

}  // namespace qox::app
