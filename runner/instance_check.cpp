/*
 * Decides whether a start is its user's first. The SID comes first because the lock name is built
 * from it, then the lock is tried under that name; both steps are passed in as functions.
 */
#include "runner/instance_check.h"

namespace qox::runner {

std::u16string InstanceLockName(const std::u16string& sid) {
  return std::u16string(kLockNamespace) + kApplicationId + u"." + sid;
}

std::u16string LockBaseName(const std::u16string& lockName) {
  const std::u16string prefix(kLockNamespace);
  if (lockName.compare(0, prefix.size(), prefix) == 0) return lockName.substr(prefix.size());
  return lockName;
}

InstanceCheckResult CheckSingleInstance(const SidReader& sidReader, const LockTaker& lockTaker) {
  const std::optional<std::u16string> sid = sidReader();
  // An empty SID counts as unread, since such users would all share one lock name.
  if (!sid || sid->empty()) return {InstanceOutcome::Failed, {}, kReasonNoIdentity};
  std::u16string name = InstanceLockName(*sid);
  const std::optional<bool> created = lockTaker(name);
  if (!created) return {InstanceOutcome::Failed, std::move(name), kReasonNoLock};
  if (!*created) return {InstanceOutcome::AlreadyRunning, std::move(name), kReasonAlreadyRunning};
  return {InstanceOutcome::First, std::move(name), {}};
}

std::optional<bool> LockResultFromCreate(bool created, unsigned long lastError) {
  // A create call can give a handle to an existing object too, so the handle alone does not mean
  // first: error 183 gives false, 0 gives true.
  if (!created) return std::nullopt;
  return lastError != kErrorAlreadyExists;
}

}  // namespace qox::runner
