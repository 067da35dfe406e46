// The account controller's state, guards and shared steps.
#include "app/account/ios_account_controller.h"

#include <utility>
#include <variant>

#include "app/account/account_entries.h"
#include "app/account/account_failure.h"
#include "app/account/attempt.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_api_error.h"
#include "app/account/ios_session_store.h"
#include "app/account/native_legal_store.h"
#include "app/account/saved_session.h"
#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/engine/profile_digest.h"
#include "core/engine/tunnel_engine.h"
#include "core/manifest/manifest_urls.h"
#include "core/store/account_data_store.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {

IosAccountController::IosAccountController(AppContainer& container) : _container(container) {
  _state.set(build());
}

// Coroutines and posted jobs hold their own copy of this shared flag and test it after a wait,
// before they touch a member.
IosAccountController::~IosAccountController() { *_alive = false; }

IosAccountState IosAccountController::build() {
  const bool accountMode = iosAccountEnabledProvider(_container);
  if (accountMode) {
    // Restoring is posted, not run here, so the constructor first finishes and sets the initial
    // state. The job tests the flag because the controller may be destroyed before it runs.
    _container.scheduler().post([this, alive = Alive(_alive)] {
      if (*alive) _restoreInBackground();
    });
  }
  // With account mode on the state starts as restoring, which makes _blocked true from the start.
  return IosAccountState{.restoring = accountMode};
}

// Started without an awaiter.
QCoro::Task<> IosAccountController::_restoreInBackground() {
  try {
    co_await restore();
  } catch (...) {
    // restore reports through the state; nothing else can be done here.
  }
}

// The scope is a digest, so the token itself is not handed out. It stays the same for as long as
// the token does, and there is none without a token.
std::optional<std::string> IosAccountController::reportOwnerScope() const {
  if (!_token) return std::nullopt;
  return core::profileDigest("native-report-owner:" + *_token);
}

// --- Guards. ---

void IosAccountController::_mounted(const Alive& alive) {
  // Call this after a co_await and before using any member. The exception unwinds the whole chain
  // of steps, and _ended turns it into the kind `gone`.
  if (!*alive) throw Unmounted{};
}

bool IosAccountController::_isOneOfKeysUrls(const std::optional<QUrl>& url,
                                            const std::string& key) {
  return url && core::manifestUrlsForKey(QString::fromStdString(key)).contains(*url);
}

bool IosAccountController::_blocked() const {
  const IosAccountState& state = _state.get();
  return state.busy || state.restoring || _restoreRunning;
}

// Tells whether a result obtained across a wait still belongs to the current session. Work begun
// at generation 3 no longer owns it once _clearLocal has made it 4; a held deletion receipt also
// ends ownership. It reads members, so check _mounted first.
bool IosAccountController::_owns(std::uint64_t generation,
                                 const std::optional<std::string>& token) const {
  return *_alive && generation == _generation && token == _token && !_receipt;
}

void IosAccountController::_publish(IosAccountState state) { _state.set(std::move(state)); }

IosAccountApi& IosAccountController::_api() { return iosAccountApiProvider(_container); }

IosSessionStore& IosAccountController::_store() { return iosSessionStoreProvider(_container); }

// --- Shared steps. ---

QCoro::Task<> IosAccountController::_queued(std::function<QCoro::Task<>()> step) {
  // Store steps run one after another, in the order of the calls. Each call leaves a marker as the
  // tail and waits for the marker before it: with A running, B waits for A and C waits for B.
  const Alive alive = _alive;
  std::shared_ptr<core::OneShot<core::Done>> previous = _storeTail;
  auto marker = std::make_shared<core::OneShot<core::Done>>(_container.scheduler());
  // The tail is replaced before the first wait; otherwise two calls could wait for the same
  // predecessor and then run together.
  _storeTail = marker;
  // A marker never fails: an earlier step's failure does not stop this one.
  if (previous) co_await previous->wait();
  // The failure is held back so that the marker is set first; a marker left unset would block
  // every later step.
  std::exception_ptr failure;
  try {
    co_await step();
  } catch (...) {
    failure = std::current_exception();
  }
  marker->setValue(core::Done{});
  // The tail is dropped only if no later step has queued behind this one. The flag comes first
  // because the controller may be gone.
  if (*alive && _storeTail == marker) _storeTail.reset();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> IosAccountController::_persist(IosAccess access, bool clearRotation) {
  const Alive alive = _alive;
  const std::uint64_t generation = _generation;
  SavedSession session;
  session.token = _token.value_or("");
  session.access = std::move(access);
  session.receipt = _receipt;
  // Leaves the key change out of the saved record only; the members _rotationId and _rotationUrl
  // keep their values.
  if (!clearRotation) {
    session.rotationId = _rotationId;
    session.rotationUrl = _rotationUrl;
  }
  // The text is encoded now, so the step writes the session as it was at this call, however long
  // it waits in the queue. The generation captured with it shows whether that session is still
  // current.
  std::function<QCoro::Task<>()> step = [this, alive, generation, text = session.encode()] {
    return _writeIfCurrent(alive, generation, text);
  };
  co_await _queued(std::move(step));
  _mounted(alive);
}

// Writes only while the session it was made from is still the live one.
QCoro::Task<> IosAccountController::_writeIfCurrent(Alive alive, std::uint64_t generation,
                                                    std::string text) {
  // An outdated write is skipped without an error. This keeps a write still waiting in the queue
  // from bringing back a session that _clearLocal is removing.
  if (!*alive || _generation != generation) co_return;
  co_await _store().write(std::move(text));
}

QCoro::Task<> IosAccountController::_clearIfAlive(Alive alive) {
  // A queued step runs even if the controller was destroyed while it waited, so it has to test the
  // flag itself.
  if (!*alive) co_return;
  co_await _store().clear();
}

void IosAccountController::_fenceNativeOperations() {
  // The fence moves first because the clearing below is not waited for and may end later or fail.
  nativeOperationFenceProvider(_container).advance();
  _clearNativeReports();
}

namespace {

// Started without an awaiter; a failure only leaves an attempt the fence has made stale.
QCoro::Task<> clearReport(core::AccountDataStore& store) {
  try {
    co_await store.clearNativeReport();
  } catch (...) {
  }
}

}  // namespace

void IosAccountController::_clearNativeReports() {
  // This catches a failure to get the store; failures of the clearing itself are caught inside
  // clearReport.
  try {
    clearReport(accountDataStoreProvider(_container));
  } catch (...) {
  }
}

QCoro::Task<> IosAccountController::_keepLegalReceipt(
    std::function<QCoro::Task<>(NativeLegalStore&)> step) {
  const Alive alive = _alive;
  // A failure of the legal store is dropped, so it cannot stop the sign-in or deletion step around
  // it. The _mounted check stays outside the try, or its exception would be dropped too.
  try {
    co_await step(nativeLegalStoreProvider(_container));
  } catch (...) {
  }
  _mounted(alive);
}

QCoro::Task<std::optional<QUrl>> IosAccountController::_readManifestUrl() {
  const Alive alive = _alive;
  auto reading = core::readManifestUrl(subscriptionStoreProvider(_container));
  std::optional<QUrl> url = co_await reading;
  _mounted(alive);
  co_return url;
}

// A stop that failed becomes the error "vpn_stop", so _bind and _clearLocal end before they change
// the subscription or the session.
QCoro::Task<> IosAccountController::_stopTunnel() {
  const Alive alive = _alive;
  auto stopping = tunnelControllerProvider(_container).disconnect();
  co_await stopping;
  _mounted(alive);
  // The controller keeps a failed stop as the last connect failure.
  if (connectFailureProvider(_container).get()) throw IosApiError("vpn_stop");
}

// Makes the subscription match the account's key. If the stored URL is already one of the key's
// URLs it only refreshes; otherwise it stops the tunnel and imports the key's URLs.
QCoro::Task<> IosAccountController::_bind(IosAccess access) {
  const Alive alive = _alive;
  // While legal acceptance is due, the tunnel is stopped but the stored subscription is left as it
  // is.
  if (access.legalRequired) {
    co_await _stopTunnel();
    co_return;
  }
  const std::optional<QUrl> stored = co_await _readManifestUrl();
  const QList<QUrl> urls = core::manifestUrlsForKey(QString::fromStdString(access.key));
  // A key that yields no URLs is refused before the tunnel is touched.
  if (urls.isEmpty()) throw IosApiError("access");
  if (_isOneOfKeysUrls(stored, access.key)) {
    // Already this key's subscription: the running tunnel stays up.
    auto refreshing = subscriptionServiceProvider(_container).refresh();
    co_await refreshing;
    _mounted(alive);
    co_return;
  }
  co_await _stopTunnel();
  // The URL is read again because other work may have changed the subscription while the tunnel
  // was stopping. Such a change is reported as "access" and not overwritten.
  const std::optional<QUrl> now = co_await _readManifestUrl();
  if (now != stored) throw IosApiError("access");
  auto importing = subscriptionServiceProvider(_container).importManifestUrls(urls);
  const core::ImportOutcome outcome = co_await importing;
  _mounted(alive);
  if (!std::holds_alternative<core::ImportCommitted>(outcome)) throw IosApiError("access");
}

// The tunnel is stopped first: if that fails, the exception leaves the subscription, the saved
// session and the members as they were.
QCoro::Task<> IosAccountController::_clearLocal() {
  const Alive alive = _alive;
  co_await _stopTunnel();
  auto forgetting = subscriptionServiceProvider(_container).forget();
  co_await forgetting;
  _mounted(alive);
  auto engineForgetting = tunnelEngineProvider(_container).forget();
  co_await engineForgetting;
  _mounted(alive);
  // Raised before the clearing is queued. A write made at generation 4 and still waiting then
  // finds 5 and does nothing.
  _generation += 1;
  std::function<QCoro::Task<>()> clearing = [this, alive] { return _clearIfAlive(alive); };
  co_await _queued(std::move(clearing));
  _mounted(alive);
  _fenceNativeOperations();
  // The members are reset only after the store was cleared, so a failed clearing leaves the token
  // and receipt in memory.
  _token.reset();
  _receipt.reset();
  _rotationId.reset();
  _rotationUrl.reset();
  _refusedRotation.reset();
  _email.reset();
}

QCoro::Task<> IosAccountController::_finishDeletion() {
  const Alive alive = _alive;
  const auto& shown = _state.get().access;
  // The address must be read before _clearLocal, which resets _email. The access record on show
  // takes precedence over _email.
  const std::optional<std::string> email = shown ? std::optional(shown->email) : _email;
  if (email) {
    std::function<QCoro::Task<>(NativeLegalStore&)> removing =
        [address = *email](NativeLegalStore& store) { return store.remove(address); };
    co_await _keepLegalReceipt(std::move(removing));
  }
  co_await _clearLocal();
  // This replaces the whole state, so the access record on show goes too.
  _publish(IosAccountState{.deleted = true});
}

// Awaits a step and reports how it ended instead of throwing, so callers can branch on the kind.
// An empty `owned` skips the stale check.
QCoro::Task<IosAccountController::Ending> IosAccountController::_ended(
    Alive alive, QCoro::Task<> step, Deleted deleted, std::function<bool()> owned) {
  Ending ending;
  try {
    co_await step;
  } catch (const Unmounted&) {
    ending.kind = Ending::Kind::gone;
    co_return ending;
  } catch (...) {
    ending.failure = std::current_exception();
  }
  // The step may have returned or failed for another reason while the controller was destroyed, so
  // the flag is tested as well as Unmounted.
  if (!*alive) {
    ending.kind = Ending::Kind::gone;
    co_return ending;
  }
  if (!ending.failure) co_return ending;
  ending.code = serviceCode(ending.failure);
  // A failure that belongs to an earlier session is marked stale, before it could set off the
  // deletion below.
  if (owned && !owned()) {
    ending.kind = Ending::Kind::stale;
    co_return ending;
  }
  if (deleted == Deleted::finished && ending.code == "account_deleted") {
    // The account is already gone at the service: its deletion is finished here.
    const auto finishing = co_await attempt(_finishDeletion());
    // Counts as deleted if the local clearing worked or the controller has gone meanwhile.
    // Otherwise the kind is failed: `failure` keeps the service's answer and `clearing` says why
    // the local part did not finish.
    if (!finishing.failure || !*alive) {
      ending.kind = Ending::Kind::deleted;
      co_return ending;
    }
    ending.clearing = finishing.failure;
  }
  ending.kind = Ending::Kind::failed;
  co_return ending;
}

// Asks for the account's pending key change without naming an operation, and takes it over only if
// the same session is still current.
QCoro::Task<std::optional<IosKeyOperation>> IosAccountController::_recoverPending() {
  const Alive alive = _alive;
  const std::uint64_t generation = _generation;
  const std::optional<std::string> token = _token;
  if (!token) co_return std::nullopt;
  auto asking = _api().rotationStatus(*token);
  IosKeyOperation operation = co_await asking;
  _mounted(alive);
  if (_owns(generation, token) && operation.state == "pending") {
    _rotationId = operation.operationId;
    // Remembers the manifest URL stored at this moment along with the operation.
    _rotationUrl = co_await _readManifestUrl();
    co_return operation;
  }
  co_return std::nullopt;
}

void IosAccountController::_noteSessionEnded(const std::exception_ptr& failure) {
  if (!*_alive) return;
  try {
    std::rethrow_exception(failure);
  } catch (const IosApiError& e) {
    if (e.error() != "unauthorized") return;
    // Only "unauthorized" gets here; other failures leave the state alone. The access record stays
    // on show, the fields not named fall back to their defaults, and the token is not dropped.
    _publish(IosAccountState{.rotationPending = _rotationId.has_value(),
                             .access = _state.get().access,
                             .error = "unauthorized"});
  } catch (...) {
  }
}

}  // namespace qox::app
