/*
 * Judges an outbound tag in two stages: a proof by real transfers when the exits probe names a
 * leaf carrying the tag, else a full inspection, followed by transfers if the exits are alive. The
 * transfers are run by a few worker coroutines that share one set of slots. A failed transfer
 * becomes an outcome, while a failure elsewhere in the stages ends in a report of unknown health.
 */
#include "core/probe/path_health_probe.h"

#include <algorithm>
#include <exception>

#include "core/probe/clash_exits_probe.h"

namespace qox::core {

namespace {

// The empty case must come before the count comparison, since 0 of 0 would otherwise read as
// healthy. With two outcomes, 2 ok is healthy, 1 degraded and 0 unreachable.
PathHealth judge(const std::vector<TransferOutcome>& outcomes) {
  const auto ok = std::count_if(outcomes.begin(), outcomes.end(),
                                [](const TransferOutcome& outcome) { return outcome.ok(); });
  if (outcomes.empty()) return PathHealth::unknown;
  if (ok == static_cast<std::ptrdiff_t>(outcomes.size())) return PathHealth::healthy;
  return ok == 0 ? PathHealth::unreachable : PathHealth::degraded;
}

bool anyOk(const std::vector<TransferOutcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const TransferOutcome& outcome) { return outcome.ok(); });
}

}  // namespace

// Shared by the workers of one _transferAll: a place per target and the index of the next target
// to take. Places may fill in any order but are read in target order.
struct PathHealthProbe::Slots {
  std::vector<std::optional<TransferOutcome>> outcomes;
  std::size_t next = 0;
};

PathHealthProbe::PathHealthProbe(ClashExitsProbe& exits,
                                 std::vector<HealthTarget> routeProofTargets, Transfer transfer,
                                 std::vector<HealthTarget> targets, PathHealthBudget budget,
                                 Clock clock)
    : _exits(exits),
      _routeProofTargets(std::move(routeProofTargets)),
      _transfer(std::move(transfer)),
      _targets(std::move(targets)),
      _budget(budget),
      _clock(std::move(clock)) {}

QCoro::Task<PathHealthReport> PathHealthProbe::check(std::string tag) {
  // Read before the first wait, so both stages and the failure report carry the time the check
  // began.
  const WallTime checkedAt = _clock();
  try {
    if (auto proven = co_await _provenByRoute(tag, checkedAt)) co_return std::move(*proven);

    const ExitsInspection inspection = co_await _exits.inspect(tag);
    PathHealthReport report;
    report.exits = inspection.verdict;
    report.routedThrough = inspection.routedLeaf;
    report.selector = tag;
    report.directAnswered = inspection.directAnswered;
    report.checkedAt = checkedAt;
    if (inspection.verdict == ExitsVerdict::alive && !_targets.empty()) {
      report.outcomes = co_await _transferAll();
      report.health = judge(report.outcomes);
    } else {
      // Exits that are unreachable mean the direct way failed too, which says nothing against this
      // outbound, so the health stays unknown. Alive exits with no targets to transfer also end up
      // here as unknown.
      report.health = inspection.verdict == ExitsVerdict::allDead ? PathHealth::unreachable
                                                                  : PathHealth::unknown;
    }
    co_return report;
  } catch (...) {
    // Every failure is folded below; this only keeps the promise never to throw.
    PathHealthReport report;
    report.selector = tag;
    report.checkedAt = checkedAt;
    co_return report;
  }
}

// Gives nullopt when there are no proof targets, no carrying leaf or no successful transfer; check
// then goes on to the inspection, so a missing proof is not a verdict by itself.
QCoro::Task<std::optional<PathHealthReport>> PathHealthProbe::_provenByRoute(std::string tag,
                                                                             WallTime checkedAt) {
  if (_routeProofTargets.empty()) co_return std::nullopt;
  const auto leaf = co_await _exits.carrying(tag);
  if (!leaf) co_return std::nullopt;

  std::vector<TransferOutcome> outcomes;
  if (_targets.empty()) {
    // The no-transfer probe: one success through the route is proof enough.
    bool proven = false;
    for (const HealthTarget& target : _routeProofTargets) {
      if ((co_await _transferOne(target)).ok()) {
        proven = true;
        break;
      }
    }
    if (!proven) co_return std::nullopt;
  } else {
    outcomes = co_await _transferAll();
    // One success skips the inspection, but judge still weighs the rest: 1 ok of 2 gives degraded.
    if (!anyOk(outcomes)) co_return std::nullopt;
  }
  PathHealthReport report;
  report.health = judge(outcomes);
  report.exits = ExitsVerdict::alive;
  report.outcomes = std::move(outcomes);
  report.routedThrough = leaf;
  report.selector = tag;
  report.directAnswered = false;
  report.checkedAt = checkedAt;
  co_return report;
}

// No wait lies between the bound check and the increment, so workers on one thread cannot take the
// same index.
QCoro::Task<> PathHealthProbe::worker(std::shared_ptr<Slots> shared) {
  while (shared->next < _targets.size()) {
    const std::size_t index = shared->next++;
    shared->outcomes[index] = co_await _transferOne(_targets[index]);
  }
}

QCoro::Task<std::vector<TransferOutcome>> PathHealthProbe::_transferAll() {
  auto shared = std::make_shared<Slots>();
  shared->outcomes.resize(_targets.size());
  // At least one worker and at most one per target: parallel 2 with 5 targets gives 2, parallel 0
  // gives 1.
  const int count =
      std::clamp(_budget.parallel, 1, static_cast<int>(std::max<std::size_t>(_targets.size(), 1)));
  std::vector<QCoro::Task<>> workers;
  // A QCoro task starts running when called, so the workers overlap even though they are awaited
  // one after another below.
  for (int i = 0; i < count; ++i) workers.push_back(worker(shared));
  for (auto& running : workers) co_await running;
  std::vector<TransferOutcome> outcomes;
  // The dereference relies on every place being filled, which holds once the workers end because
  // _transferOne yields an outcome for a throwing transfer too.
  for (auto& outcome : shared->outcomes) outcomes.push_back(std::move(*outcome));
  co_return outcomes;
}

QCoro::Task<TransferOutcome> PathHealthProbe::_transferOne(HealthTarget target) {
  try {
    co_return co_await _transfer(target, _budget);
  } catch (const std::exception& error) {
    co_return TransferOutcome{target, TransferFailure::error, std::nullopt, 0, error.what()};
  } catch (...) {
    co_return TransferOutcome{target, TransferFailure::error, std::nullopt, 0, "unknown failure"};
  }
}

}  // namespace qox::core
