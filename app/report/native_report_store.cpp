/*
 * Hands each operation straight to the account data store and returns its task, so results and
 * failures reach the caller unchanged.
 */
#include "app/report/native_report_store.h"

#include "core/store/account_data_store.h"

namespace qox::app {

QCoro::Task<std::optional<std::string>> SecureReportStore::read() {
  return _store.readNativeReport();
}

QCoro::Task<> SecureReportStore::write(std::string text) {
  return _store.writeNativeReport(std::move(text));
}

QCoro::Task<> SecureReportStore::clear() { return _store.clearNativeReport(); }

}  // namespace qox::app
