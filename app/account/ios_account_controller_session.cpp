// Sign-in, refresh, the forced new sign-in and the personal-account link.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/account/account_failure.h"
#include "app/account/attempt.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_api_error.h"
#include "app/account/native_legal_store.h"
#include "core/store/account_data_store.h"

namespace qox::app {
namespace {

// The service codes a failed sign-in shows as they are.
constexpr std::array<std::string_view, 8> kSignInCodes = {
    "code_invalid", "code_expired",      "not_open",  "email_cooldown",
    "rate_limited", "too_many_attempts", "forbidden", "legal_required",
};

// Connection failures are tested first, so they win over any service code. A listed code such as
// "rate_limited" passes through unchanged, while one outside the list, such as "server_error", or
// a failure without a code becomes "access".
std::string signInError(const std::exception_ptr& failure) {
  if (isConnectionFailure(failure)) return "offline";
  const auto code = serviceCode(failure);
  if (code && std::find(kSignInCodes.begin(), kSignInCodes.end(), *code) != kSignInCodes.end()) {
    return *code;
  }
  return "access";
}

bool sameEmail(const std::string& a, const std::string& b) {
  return core::normalisedEmail(a) == core::normalisedEmail(b);
}

}  // namespace

// Verifies the code, adopts the new token in memory, looks for an unfinished key change, then
// saves the session and binds its access. After the waits it checks that this sign-in still owns
// the state, since a newer one may have taken over meanwhile.
QCoro::Task<> IosAccountController::signIn(std::string email, std::string code,
                                           std::optional<NativeLegalInput> legal) {
  if (_blocked() || _receipt) co_return;
  const Alive alive = _alive;
  // Raising the counter makes any sign-in still waiting under an older number stop at its next
  // check.
  const std::uint64_t generation = ++_generation;
  const std::optional<IosAccess> previous = _state.get().access;
  _publish(IosAccountState{.busy = true, .access = previous});
  // What the state shows while busy, and after a failure.
  std::optional<IosAccess> shown = previous;
  // The closure captures this frame's locals by reference, so it stays a named local that lives
  // until _ended has finished with its task.
  auto step = [&]() -> QCoro::Task<> {
    auto verifying = _api().verify(email, code, legal);
    const IosSignIn verified = co_await verifying;
    _mounted(alive);
    if (_generation != generation) co_return;
    const IosAccess& access = verified.access;
    const std::optional<std::string> token = verified.token;
    // Must run before _token is overwritten, because the old and new tokens are compared. Signing
    // in again with an unchanged token fences nothing.
    if (token != _token) _fenceNativeOperations();
    _token = token;
    _email = access.email;
    _rotationId.reset();
    _refusedRotation.reset();
    // The earlier access stays visible only when it belongs to the same e-mail, so neither the
    // busy state nor a later error shows another account's access. A record that requires legal
    // acceptance replaces it either way.
    shown = previous && sameEmail(previous->email, access.email) ? previous : std::nullopt;
    if (access.legalRequired) shown = access;
    _publish(IosAccountState{.busy = true, .access = shown});
    if (verified.legalReceipt && !verified.legalReceipt->empty()) {
      std::function<QCoro::Task<>(NativeLegalStore&)> keeping =
          [address = access.email, receipt = *verified.legalReceipt](NativeLegalStore& store) {
            return store.write(address, receipt);
          };
      co_await _keepLegalReceipt(std::move(keeping));
    }
    // A failure counts as no pending key change.
    const auto recovering = co_await attempt(_recoverPending());
    const std::optional<IosKeyOperation> pending = recovering.value.value_or(std::nullopt);
    _mounted(alive);
    // The waits above may have let another sign-in or a token change through. Going on without
    // this check could save this access over the newer session.
    if (!_owns(generation, token)) co_return;
    co_await _persist(access);
    if (pending) {
      // The pending key change decides the key; it is not bound now.
      _rotationUrl = co_await _readManifestUrl();
      if (!_owns(generation, token)) co_return;
      // This path returns before _bind, so the tunnel has to be stopped here when legal acceptance
      // is required.
      if (access.legalRequired) co_await _stopTunnel();
      _publish(IosAccountState{.rotationPending = true, .access = access});
      co_return;
    }
    co_await _bind(access);
    if (_owns(generation, token)) _publish(IosAccountState{.access = access});
  };
  const Ending ending = co_await _ended(alive, step());
  if (!ending.failed()) co_return;
  // A token adopted and a session saved before the failure stay: a later refresh completes it.
  _publish(IosAccountState{.access = shown, .error = signInError(ending.failure)});
}

// Asks the service for the current access and applies it. While a key change is pending, only that
// change is checked and no session request is sent.
QCoro::Task<> IosAccountController::refresh() {
  if (!_token || _blocked() || _receipt) co_return;
  if (_rotationId) {
    co_await checkRotation();
    co_return;
  }
  const Alive alive = _alive;
  const std::optional<IosAccess> previous = _state.get().access;
  _publish(IosAccountState{.busy = true, .access = previous});
  std::optional<IosAccess> received;
  auto step = [&]() -> QCoro::Task<> {
    auto asking = _api().session(*_token);
    const IosAccess access = co_await asking;
    _mounted(alive);
    // Kept outside the step so that the failure handling below can still see what the service
    // answered.
    received = access;
    if (access.legalRequired) {
      // Saved first; the tunnel is stopped even when saving failed.
      const auto saving = co_await attempt(_persist(access));
      _mounted(alive);
      co_await _bind(access);
      // The saving failure is raised only now, after binding, so it still reaches _ended as the
      // outcome of the step.
      if (saving.failure) std::rethrow_exception(saving.failure);
    } else {
      // Here binding comes before saving, the reverse of the branch above: if binding throws, the
      // new access is not saved.
      co_await _bind(access);
      co_await _persist(access);
    }
    _publish(IosAccountState{.access = access});
  };
  const Ending ending = co_await _ended(alive, step(), Deleted::finished);
  if (!ending.failed()) co_return;
  // The account is gone at the service, but clearing it here failed.
  if (ending.clearing) {
    _publish(IosAccountState{.access = previous, .error = "vpn_stop"});
    co_return;
  }
  // A received record is shown after a failure only if it requires legal acceptance. If saving
  // such a record fails, it appears with the error; if the request itself fails, nothing was
  // received and the previous access returns.
  const bool showReceived = received && received->legalRequired;
  _publish(IosAccountState{.access = showReceived ? received : previous,
                           .error = ending.code.value_or("access")});
}

// Clears the local session and publishes an empty state. If clearing fails, the previous access
// stays visible, with "vpn_stop" kept as its own error and every other failure shown as "logout".
QCoro::Task<> IosAccountController::requireSignIn() {
  if (_blocked() || _receipt) co_return;
  const Alive alive = _alive;
  const std::optional<IosAccess> previous = _state.get().access;
  _publish(IosAccountState{.busy = true, .access = previous});
  auto step = [&]() -> QCoro::Task<> {
    co_await _clearLocal();
    _publish(IosAccountState{});
  };
  const Ending ending = co_await _ended(alive, step());
  if (!ending.failed()) co_return;
  _publish(IosAccountState{.access = previous,
                           .error = ending.code == "vpn_stop" ? "vpn_stop" : "logout"});
}

// Unlike the other calls here, this publishes no busy or error state of its own: failures go to
// the caller, including "unauthorized" when there is no usable session.
QCoro::Task<QString> IosAccountController::browserAccount() {
  if (_blocked() || _receipt || !_token || !_state.get().access) {
    throw IosApiError("unauthorized");
  }
  const Alive alive = _alive;
  std::exception_ptr failure;
  try {
    auto asking = _api().browserAccount(*_token);
    co_return co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  // The controller may have gone during the wait, so its members are touched only while the flag
  // holds. The caller gets the original failure in both cases.
  if (*alive) _noteSessionEnded(failure);
  std::rethrow_exception(failure);
}

}  // namespace qox::app
