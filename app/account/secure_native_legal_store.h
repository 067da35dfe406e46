#pragma once

#include "app/account/native_legal_store.h"
#include "core/store/account_data_store.h"

namespace qox::app {

// The legal receipts in the secure store (key "qox.native.legal.v18"), changed on the store's
// process-wide chain. The store must outlive it.
class SecureNativeLegalStore final : public NativeLegalStore {
 public:
  explicit SecureNativeLegalStore(core::AccountDataStore& store) : _store(store) {}

  QCoro::Task<> write(std::string email, std::string receipt) override;
  QCoro::Task<> remove(std::string email) override;

 private:
  core::AccountDataStore& _store;
};

}  // namespace qox::app
