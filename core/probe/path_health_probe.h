#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/probe/health_target.h"
#include "core/probe/path_health_budget.h"
#include "core/probe/path_health_report.h"
#include "core/probe/transfer_outcome.h"
#include "core/runtime/time.h"

namespace qox::core {

class ClashExitsProbe;

// Tells, for one outbound tag of the running tunnel, whether traffic really gets through: the
// exits verdict of the control API and, when the exits answer, small real transfers to the
// health targets. When a selector currently routes through the tag, real transfers alone
// decide and no delay test runs.
class PathHealthProbe {
 public:
  // One transfer of a target under the budget (BoundedHttpTransfer::call in the app).
  using Transfer = std::function<QCoro::Task<TransferOutcome>(HealthTarget, PathHealthBudget)>;

  // `targets` empty makes the no-transfer probe: the route proof stops at its first success
  // and the report carries no outcomes.
  PathHealthProbe(ClashExitsProbe& exits, std::vector<HealthTarget> routeProofTargets,
                  Transfer transfer, std::vector<HealthTarget> targets = defaultHealthTargets(),
                  PathHealthBudget budget = {}, Clock clock = systemNow);

  // Never throws.
  QCoro::Task<PathHealthReport> check(std::string tag);

 private:
  struct Slots;

  QCoro::Task<std::optional<PathHealthReport>> _provenByRoute(std::string tag, WallTime checkedAt);
  QCoro::Task<std::vector<TransferOutcome>> _transferAll();
  QCoro::Task<TransferOutcome> _transferOne(HealthTarget target);
  QCoro::Task<> worker(std::shared_ptr<Slots> shared);

  ClashExitsProbe& _exits;
  std::vector<HealthTarget> _routeProofTargets;
  Transfer _transfer;
  std::vector<HealthTarget> _targets;
  PathHealthBudget _budget;
  Clock _clock;
};

}  // namespace qox::core
