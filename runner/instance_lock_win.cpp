// windows.h must come first.
#include <windows.h>

#include <sddl.h>

#include "runner/instance_check.h"
#include "runner/instance_lock.h"

namespace qox::runner {
namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

InstanceLock::~InstanceLock() { close(); }

void InstanceLock::close() {
  if (_handle != -1 && _handle != 0) CloseHandle(asHandle(_handle));
  _handle = -1;
}

// A named mutex, created owned. Its access list admits only the user and SYSTEM, so another
// user cannot open it; a name another user created first is refused (no handle), never shared.
std::optional<bool> InstanceLock::take(const std::u16string& name, const std::u16string& sid) {
  close();
  const std::wstring sddl =
      L"D:P(A;;GA;;;SY)(A;;GA;;;" + std::wstring(sid.begin(), sid.end()) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const std::wstring wideName(name.begin(), name.end());
  HANDLE handle = CreateMutexW(&attributes, TRUE, wideName.c_str());
  const DWORD lastError = GetLastError();
  LocalFree(descriptor);
  if (handle != nullptr) _handle = reinterpret_cast<std::intptr_t>(handle);
  return LockResultFromCreate(handle != nullptr, lastError);
}

}  // namespace qox::runner
