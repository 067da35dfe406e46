#pragma once

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/store/account_data_store.h"

namespace qox::core::testing {

// The secure store's account values in memory. Operations complete at once unless a test makes
// the next call of one fail or wait. Operations are named as the interface names them
// ("writeIosAccountSession", "clearNativeReport", ...).
class MemoryAccountDataStore final : public AccountDataStore {
 public:
  explicit MemoryAccountDataStore(Scheduler& scheduler) : _scheduler(scheduler) {}

  QCoro::Task<std::optional<std::string>> readIosAccountSession() override;
  QCoro::Task<> writeIosAccountSession(std::string text) override;
  QCoro::Task<> clearIosAccountSession() override;
  QCoro::Task<> writeNativeLegalReceipt(std::string email, std::string receipt) override;
  QCoro::Task<> removeNativeLegalReceipt(std::string email) override;
  QCoro::Task<std::optional<std::string>> readNativeReport() override;
  QCoro::Task<> writeNativeReport(std::string text) override;
  QCoro::Task<> clearNativeReport() override;

  // The next call of the operation fails with the error (queued per operation; a null error lets
  // that call succeed).
  void failNext(const std::string& operation, std::exception_ptr error);
  // The next call of the operation waits until release(operation); it then does its work. A
  // held call must be released before the store goes.
  void holdNext(const std::string& operation);
  void release(const std::string& operation);
  bool holding(const std::string& operation) const;

  std::optional<std::string> session;
  std::optional<std::string> report;
  // By normalised e-mail.
  std::map<std::string, std::string> legalReceipts;
  // Every call, in order, by operation name.
  std::vector<std::string> calls;
  int count(const std::string& operation) const;

 private:
  QCoro::Task<> _enter(const char* operation);

  Scheduler& _scheduler;
  std::map<std::string, std::deque<std::exception_ptr>> _failures;
  std::map<std::string, int> _holdNext;
  std::multimap<std::string, std::shared_ptr<OneShot<Done>>> _held;
};

}  // namespace qox::core::testing
