#pragma once

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::core {
class AccountDataStore;
}

namespace qox::app {

// Where the report attempt waiting to be sent is kept, as its stored text. Failures of the
// storage propagate.
class NativeReportStore {
 public:
  virtual ~NativeReportStore() = default;
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string text) = 0;
  virtual QCoro::Task<> clear() = 0;
};

// The attempt in the secure store, under "qox.native.report.v1".
class SecureReportStore final : public NativeReportStore {
 public:
  explicit SecureReportStore(core::AccountDataStore& store) : _store(store) {}
  QCoro::Task<std::optional<std::string>> read() override;
  QCoro::Task<> write(std::string text) override;
  QCoro::Task<> clear() override;

 private:
  core::AccountDataStore& _store;
};

}  // namespace qox::app
