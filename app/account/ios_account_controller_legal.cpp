// Legal acceptance.
#include "app/account/account_failure.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/native_legal_store.h"

namespace qox::app {

QCoro::Task<> IosAccountController::acceptLegal() {
  if (_blocked() || !_token || _receipt || !_state.get().access) co_return;
  const Alive alive = _alive;
  const IosAccess current = *_state.get().access;
  _publish(IosAccountState{.busy = true, .access = current});
  auto step = [&]() -> QCoro::Task<> {
    auto accepting = _api().acceptLegal(*_token);
    const std::string receipt = co_await accepting;
    _mounted(alive);
    std::function<QCoro::Task<>(NativeLegalStore&)> keeping = [address = current.email,
                                                               receipt](NativeLegalStore& store) {
      return store.write(address, receipt);
    };
    co_await _keepLegalReceipt(std::move(keeping));
    auto reading = _api().session(*_token);
    const IosAccess access = co_await reading;
    _mounted(alive);
    co_await _persist(access);
    // Binds the key once no acceptance is owed any more; otherwise stops the tunnel again.
    co_await _bind(access);
    _publish(IosAccountState{.access = access});
  };
  const Ending ending = co_await _ended(alive, step());
  if (!ending.failed()) co_return;
  // The acceptance stays recorded at the service once it answered; the next refresh shows it.
  _publish(IosAccountState{.access = current, .error = ending.code.value_or("access")});
}

}  // namespace qox::app
