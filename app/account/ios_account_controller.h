#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/account/ios_key_operation.h"
#include "app/account/native_legal_input.h"
#include "app/container/state.h"
#include "app/feature_records/ios_account.h"
#include "core/runtime/one_shot.h"

namespace qox::app {

class AppContainer;
class IosAccountApi;
class IosSessionStore;
class NativeLegalStore;

// Owns the e-mail account session of the app: the bearer token, the saved session, the account's
// access record, and the binding of the account's access key to the VPN subscription. It
// publishes IosAccountState; operations report their failures through the state's error code
// and do not throw (browserAccount passes its failure on). At most one account operation runs at
// a time: another one started meanwhile returns at once.
//
// Every service it uses is read from the container at each use. After each wait it acts only
// while it is still alive: destroying it (with the container) ends every suspended operation
// without a state change.
class IosAccountController final : public AccountStateSource {
 public:
  explicit IosAccountController(AppContainer& container);
  ~IosAccountController() override;
  IosAccountController(const IosAccountController&) = delete;
  IosAccountController& operator=(const IosAccountController&) = delete;

  const State<IosAccountState>& state() const override { return _state; }

  // The first state; in account mode it starts restore() once the current step has returned.
  IosAccountState build();
  // Resumes the saved session at start.
  QCoro::Task<> restore();
  // Reads the access record again and binds its key; with a key change pending, checks that.
  QCoro::Task<> refresh() override;
  // Verifies the e-mail code and makes the account's key the VPN subscription.
  QCoro::Task<> signIn(std::string email, std::string code, std::optional<NativeLegalInput> legal);
  // Records the acceptance of the app's document revisions and binds the key once it is done.
  QCoro::Task<> acceptLegal();
  // Drops the session on this device without asking the service.
  QCoro::Task<> requireSignIn();
  // Asks the service to delete the account under a receipt saved first; with a receipt held,
  // checks that deletion instead.
  QCoro::Task<> deleteAccount();
  // Ends the session at the service, then clears everything local.
  QCoro::Task<> logout();
  // A one-time link into the personal account; fails with IosApiError("unauthorized") when no
  // session may ask, and passes the service's failure on.
  QCoro::Task<QString> browserAccount();
  // Asks the service to e-mail a key-change code, or adopts a change it already holds. Fails
  // with the service's IosApiError, or IosApiError("unauthorized") when no session may ask.
  QCoro::Task<> startRotation();
  // Confirms the key change with the e-mailed code; answers false when another operation kept
  // it from running.
  QCoro::Task<bool> rotate(std::string code);
  // Settles a pending key change.
  QCoro::Task<> checkRotation();
  // Asks the service about a pending deletion.
  QCoro::Task<> checkDeletion() override;

  // The scope of the stored report attempt: a digest of the session token; none signed out.
  std::optional<std::string> reportOwnerScope() const;

 private:
  // An awaited step came back after the controller was destroyed.
  struct Unmounted {};
  using Alive = std::shared_ptr<const bool>;
  struct RestoreRunning;

  // How an operation's step ended, as _ended tells it.
  struct Ending {
    enum class Kind {
      done,     // it succeeded
      gone,     // the controller went away meanwhile: nothing more may be done
      stale,    // it failed, but the session is no longer the operation's
      deleted,  // the account was gone at the service and its deletion was finished here
      failed,   // it failed: the operation shows the failure
    };
    Kind kind = Kind::done;
    // The step's failure (with stale, deleted and failed) and its service code.
    std::exception_ptr failure;
    std::optional<std::string> code;
    // With failed: the account was gone at the service, but clearing it here failed with this.
    std::exception_ptr clearing;

    bool failed() const { return kind == Kind::failed; }
  };
  // What an "account_deleted" failure of a step does: shown as any other, or finishes the
  // deletion here.
  enum class Deleted { shown, finished };

  static void _mounted(const Alive& alive);
  // Whether the URL is one of the manifest URLs of the access key.
  static bool _isOneOfKeysUrls(const std::optional<QUrl>& url, const std::string& key);
  bool _blocked() const;
  bool _owns(std::uint64_t generation, const std::optional<std::string>& token) const;
  void _publish(IosAccountState state);

  IosAccountApi& _api();
  IosSessionStore& _store();

  // The failure tail every operation shares: awaits the operation's step and tells how it ended.
  // A step that comes back after the controller was destroyed is gone, however it ended. A
  // failure is stale when `owned` is given and says the session is no longer the operation's;
  // with Deleted::finished, an "account_deleted" failure finishes the deletion here.
  QCoro::Task<Ending> _ended(Alive alive, QCoro::Task<> step, Deleted deleted = Deleted::shown,
                             std::function<bool()> owned = {});
  QCoro::Task<> _queued(std::function<QCoro::Task<>()> step);
  QCoro::Task<> _persist(IosAccess access, bool clearRotation = false);
  QCoro::Task<> _writeIfCurrent(Alive alive, std::uint64_t generation, std::string text);
  QCoro::Task<> _clearIfAlive(Alive alive);
  void _fenceNativeOperations();
  void _clearNativeReports();
  QCoro::Task<> _keepLegalReceipt(std::function<QCoro::Task<>(NativeLegalStore&)> step);
  QCoro::Task<std::optional<QUrl>> _readManifestUrl();
  QCoro::Task<> _stopTunnel();
  QCoro::Task<> _bind(IosAccess access);
  QCoro::Task<> _clearLocal();
  QCoro::Task<> _finishDeletion();
  QCoro::Task<std::optional<IosKeyOperation>> _recoverPending();
  void _noteSessionEnded(const std::exception_ptr& failure);
  QCoro::Task<> _releaseUnseenReceipt(IosAccess access);
  QCoro::Task<std::optional<std::string>> _deletionStatusOrResend(std::optional<IosAccess> access);
  QCoro::Task<> _applyRotation(IosKeyOperation operation, IosAccess access,
                               std::uint64_t generation, std::optional<std::string> token);
  QCoro::Task<> _detachRotationOwner();
  QCoro::Task<> _clearRefusedRotation(IosAccess access, std::uint64_t generation,
                                      std::optional<std::string> token);
  QCoro::Task<> _endKeyChange(IosAccess access, std::uint64_t generation,
                              std::optional<std::string> token, std::optional<std::string> error);
  [[noreturn]] void _failDeletionOfKeyChange(const IosAccess& access,
                                             const std::exception_ptr& clearing);
  QCoro::Task<> _restoreKeyChange(IosAccess access, std::optional<QUrl> stored, bool matched);
  QCoro::Task<> _restoreInBackground();

  AppContainer& _container;
  State<IosAccountState> _state;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  std::optional<std::string> _token;
  std::optional<std::string> _receipt;
  std::optional<std::string> _rotationId;
  std::optional<std::string> _refusedRotation;
  std::optional<QUrl> _rotationUrl;
  std::uint64_t _generation = 0;
  std::shared_ptr<core::OneShot<core::Done>> _storeTail;
  std::optional<std::string> _email;
  bool _restoreRunning = false;
};

}  // namespace qox::app
