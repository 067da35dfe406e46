#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qox::runner {

// The fixed identifier of this program inside the per-user instance lock's name.
inline constexpr char16_t kApplicationId[] = u"app.qox.desktop";
// The lock lives in the machine-wide namespace, so it covers every session of the user.
inline constexpr char16_t kLockNamespace[] = u"Global\\";

enum class InstanceOutcome { First = 0, AlreadyRunning = 1, Failed = 2 };

// What the single-instance check decided for this start.
struct InstanceCheckResult {
  InstanceCheckResult(InstanceOutcome outcome, std::u16string lockName, std::u16string reason)
      : outcome(outcome), lockName(std::move(lockName)), reason(std::move(reason)) {}

  InstanceOutcome outcome;
  // Empty when the user's identity was not read.
  std::u16string lockName;
  // Empty for First; "already running"; or why the check could not be made.
  std::u16string reason;
};

inline constexpr char16_t kReasonAlreadyRunning[] = u"already running";
inline constexpr char16_t kReasonNoIdentity[] = u"the user's identity could not be read";
inline constexpr char16_t kReasonNoLock[] = u"the instance lock could not be taken";

// The user's SID string, or nothing when it cannot be read.
using SidReader = std::function<std::optional<std::u16string>()>;
// Takes the lock of the given name: nothing when no lock handle was had, true when this start
// created the lock, false when it already existed.
using LockTaker = std::function<std::optional<bool>(const std::u16string& name)>;

// "Global\" + the application identifier + "." + the user's SID.
std::u16string InstanceLockName(const std::u16string& sid);

// The lock name without its namespace prefix: the base of the lock's file names where the lock
// is a file.
std::u16string LockBaseName(const std::u16string& lockName);

// Decides this start's role from the user's SID and the lock.
InstanceCheckResult CheckSingleInstance(const SidReader& sidReader, const LockTaker& lockTaker);

// The lock taker's answer from a create call: nothing without a handle, false when the object
// already existed (ERROR_ALREADY_EXISTS, 183), true otherwise.
inline constexpr unsigned long kErrorAlreadyExists = 183;
std::optional<bool> LockResultFromCreate(bool created, unsigned long lastError);

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

}  // namespace qox::runner
