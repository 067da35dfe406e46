/*
 * Each account operation first awaits _enter(), which logs the call, parks it if a hold is pending
 * and throws if a failure is queued. The value is touched after that, so a failed call changes
 * nothing and a held one takes effect on release. Holds and failures are kept per operation name,
 * which must match the literal passed to _enter() exactly.
 */
#include "tests/core/subscription/memory_account_data_store.h"

#include <algorithm>
#include <utility>

namespace qox::core::testing {

void MemoryAccountDataStore::failNext(const std::string& operation, std::exception_ptr error) {
  _failures[operation].push_back(std::move(error));
}

// Holds add up: two calls here park the next two calls of the operation.
void MemoryAccountDataStore::holdNext(const std::string& operation) { ++_holdNext[operation]; }

void MemoryAccountDataStore::release(const std::string& operation) {
  const auto [begin, end] = _held.equal_range(operation);
  // The gates are copied out and unlisted before any is set, because a resumed caller may start
  // the same operation again and add to _held. That new call stays held; all those parked before
  // are let go.
  std::vector<std::shared_ptr<OneShot<Done>>> gates;
  for (auto it = begin; it != end; ++it) gates.push_back(it->second);
  _held.erase(begin, end);
  for (auto& gate : gates) gate->setValue(Done{});
}

bool MemoryAccountDataStore::holding(const std::string& operation) const {
  return _held.count(operation) != 0;
}

int MemoryAccountDataStore::count(const std::string& operation) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
}

QCoro::Task<> MemoryAccountDataStore::_enter(const char* operation) {
  calls.push_back(operation);
  if (_holdNext[operation] > 0) {
    --_holdNext[operation];
    auto gate = std::make_shared<OneShot<Done>>(_scheduler);
    _held.emplace(operation, gate);
    co_await gate->wait();
  }
  // Looked up after the wait, so a failure queued while the call was held still hits it, unless
  // another call of the operation took it meanwhile.
  auto& failures = _failures[operation];
  if (!failures.empty()) {
    const std::exception_ptr error = failures.front();
    failures.pop_front();
    // A null entry is used up as well: queue null, then an error, and the second call is the one
    // that fails.
    if (error) std::rethrow_exception(error);
  }
}

QCoro::Task<std::optional<std::string>> MemoryAccountDataStore::readIosAccountSession() {
  co_await _enter("readIosAccountSession");
  // A copy: QCoro moves from an lvalue handed to co_return.
  co_return std::optional<std::string>(session);
}

QCoro::Task<> MemoryAccountDataStore::writeIosAccountSession(std::string text) {
  co_await _enter("writeIosAccountSession");
  session = std::move(text);
}

QCoro::Task<> MemoryAccountDataStore::clearIosAccountSession() {
  co_await _enter("clearIosAccountSession");
  session.reset();
}

QCoro::Task<> MemoryAccountDataStore::writeNativeLegalReceipt(std::string email,
                                                              std::string receipt) {
  co_await _enter("writeNativeLegalReceipt");
  // Writing and removing normalise the address alike, so a receipt is found again under another
  // spelling with the same normal form.
  legalReceipts[normalisedEmail(email)] = std::move(receipt);
}

QCoro::Task<> MemoryAccountDataStore::removeNativeLegalReceipt(std::string email) {
  co_await _enter("removeNativeLegalReceipt");
  // Removing an address without a receipt does nothing.
  legalReceipts.erase(normalisedEmail(email));
}

QCoro::Task<std::optional<std::string>> MemoryAccountDataStore::readNativeReport() {
  co_await _enter("readNativeReport");
  co_return std::optional<std::string>(report);
}

QCoro::Task<> MemoryAccountDataStore::writeNativeReport(std::string text) {
  co_await _enter("writeNativeReport");
  report = std::move(text);
}

QCoro::Task<> MemoryAccountDataStore::clearNativeReport() {
  co_await _enter("clearNativeReport");
  report.reset();
}

}  // namespace qox::core::testing
