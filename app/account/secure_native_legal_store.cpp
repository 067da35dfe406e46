/*
 * Forwards receipt changes to the account data store and returns the store's own task, so its
 * result or failure reaches the awaiting caller directly.
 */
#include "app/account/secure_native_legal_store.h"

#include <utility>

namespace qox::app {

QCoro::Task<> SecureNativeLegalStore::write(std::string email, std::string receipt) {
  return _store.writeNativeLegalReceipt(std::move(email), std::move(receipt));
}

QCoro::Task<> SecureNativeLegalStore::remove(std::string email) {
  return _store.removeNativeLegalReceipt(std::move(email));
}

}  // namespace qox::app
