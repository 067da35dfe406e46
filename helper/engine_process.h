#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/data_dirs.h"

// One started engine process, held by a handle that names that process until the handle is
// dropped (Linux: a pidfd; Windows: the process handle), so waiting and killing never reach a
// process that merely reuses its id. The engine dies with the helper: on Windows it sits in
// a job object that kills it when the helper ends; on Linux it is started from one long-lived
// thread with the parent-death signal SIGKILL and its own process group, both set in the child
// before exec. A start where either cannot be had fails and leaves no process behind.
namespace qox::helper {

// Exit of an engine: nothing for exit code 0, else its text.
using ExitResult = std::optional<std::string>;

struct EngineCommand {
  std::string program;            // an absolute path
  std::vector<std::string> args;  // after the program's own name
  std::string workDir;
  int output = -1;  // the engine log's descriptor: standard output and standard error
};

class EngineProcess {
 public:
  EngineProcess() = default;
  EngineProcess(EngineProcess&& other) noexcept;
  EngineProcess& operator=(EngineProcess&& other) noexcept;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess();

  // Starts the program with standard input on the null device, standard output and standard
  // error on command.output, the helper's environment and no other handle. Errors read
  // "start sing-box: ..." or, when the engine could not be tied to the helper's life,
  // "job object: ...".
  static DirError start(const EngineCommand& command, EngineProcess& process);

  bool isOpen() const { return _handle != invalidHandle; }
  int pid() const { return _pid; }

  // Ends the engine at once (Linux: SIGKILL; Windows: TerminateProcess with exit code 1).
  void kill();
  // Blocks until the engine has ended; a failed wait gives the system's error text.
  ExitResult wait();

 private:
  static constexpr std::intptr_t invalidHandle = -1;
  void close();

  int _pid = 0;
  std::intptr_t _handle = invalidHandle;
};

// "exit status " and the code read as an unsigned 32-bit number: decimal below 65536, else 0x
// and lower-case hexadecimal (a Windows crash code reads 0xc0000005).
std::string exitStatusText(std::uint32_t code);

}  // namespace qox::helper
