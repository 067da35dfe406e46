#pragma once

#include "app/account/ios_session_store.h"
#include "core/store/account_data_store.h"

namespace qox::app {

// The saved session in the secure store (key "qox.ios.account"); writing and clearing run on
// the store's process-wide chain, reading does not wait for it. The store must outlive it.
class SecureSessionStore final : public IosSessionStore {
 public:
  explicit SecureSessionStore(core::AccountDataStore& store) : _store(store) {}

  QCoro::Task<std::optional<std::string>> read() override;
  QCoro::Task<> write(std::string text) override;
  QCoro::Task<> clear() override;

 private:
  core::AccountDataStore& _store;
};

}  // namespace qox::app
