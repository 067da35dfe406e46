/*
 * Words an engine's exit code and moves the ownership of its handle, so that one object at a time
 * closes it.
 */
#include <cstdio>
#include <utility>

#include "helper/engine_process.h"

namespace qox::helper {

// 65535 gives "exit status 65535", 65536 gives "exit status 0x10000".
std::string exitStatusText(std::uint32_t code) {
  if (code < 65536) return "exit status " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  return std::string("exit status ") + hex;
}

EngineProcess::EngineProcess(EngineProcess&& other) noexcept
    : _pid(std::exchange(other._pid, 0)), _handle(std::exchange(other._handle, invalidHandle)) {}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
  // Without this test a self-move would close the handle it keeps.
  if (this != &other) {
    close();
    _pid = std::exchange(other._pid, 0);
    _handle = std::exchange(other._handle, invalidHandle);
  }
  return *this;
}

EngineProcess::~EngineProcess() { close(); }

}  // namespace qox::helper
