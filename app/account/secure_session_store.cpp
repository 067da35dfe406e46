/*
 * Forwards reading, writing and clearing of the session text to the account data store, handing
 * back the store's tasks without interpreting the text.
 */
#include "app/account/secure_session_store.h"

#include <utility>

namespace qox::app {

QCoro::Task<std::optional<std::string>> SecureSessionStore::read() {
  return _store.readIosAccountSession();
}

QCoro::Task<> SecureSessionStore::write(std::string text) {
  return _store.writeIosAccountSession(std::move(text));
}

QCoro::Task<> SecureSessionStore::clear() { return _store.clearIosAccountSession(); }

}  // namespace qox::app
