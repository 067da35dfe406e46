#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qox::runner {

// The per-user instance lock, held from the check until the process exits. A second start
// holds its handle to the existing lock as well.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of this name for the user with this SID: nothing when no handle was had,
  // true when this start holds the lock, false when another start of the user does. Only the
  // user (and, on Windows, SYSTEM) can open the lock.
  std::optional<bool> take(const std::u16string& name, const std::u16string& sid);
  // Lets the handle go.
  void close();

 private:
  std::intptr_t _handle = -1;
};

}  // namespace qox::runner
