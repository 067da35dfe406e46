#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/probe/health_target.h"
#include "core/probe/path_health_budget.h"
#include "core/probe/transfer_outcome.h"

class QNetworkAccessManager;

namespace qox::core {

class Scheduler;

// One small HTTP GET under a hard time limit (head and body together) and a body-size cap, on
// a connection used for nothing else. Lives on the thread that made it.
class BoundedHttpTransfer {
 public:
  explicit BoundedHttpTransfer(Scheduler& scheduler);
  ~BoundedHttpTransfer();
  BoundedHttpTransfer(const BoundedHttpTransfer&) = delete;
  BoundedHttpTransfer& operator=(const BoundedHttpTransfer&) = delete;

  // Never throws: every failure is the outcome's.
  QCoro::Task<TransferOutcome> call(HealthTarget target, PathHealthBudget budget);

  // Aborts the transfers still running; later calls fail at once.
  void close();

 private:
  struct Read;

  Scheduler& _scheduler;
  std::unique_ptr<QNetworkAccessManager> _client;
  bool _closed = false;
};

}  // namespace qox::core
