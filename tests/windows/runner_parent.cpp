// A process that owns an engine, as the helper does: starts the engine on the configuration it
// is given, writes the engine's pid to a file and then waits until it is killed, so a test can
// see the engine die with it.
//
//   qox_win_runner_parent ENGINE CONFIG LOG PID_FILE
#include <windows.h>

#include <fstream>

#include "helper/engine_process.h"
#include "helper/protected_file.h"

int main(int argc, char** argv) {
  using namespace qox::helper;
  if (argc != 5) return 2;
  ProtectedFile log;
  if (ProtectedFile::createFresh(argv[3], log)) return 3;
  EngineProcess engine;
  if (EngineProcess::start({argv[1], {"run", "-c", argv[2]}, ".", log.descriptor()}, engine)) {
    return 4;
  }
  const std::string part = std::string(argv[4]) + ".part";
  std::ofstream(part) << engine.pid() << '\n';
  MoveFileExA(part.c_str(), argv[4], MOVEFILE_REPLACE_EXISTING);
  Sleep(INFINITE);
  return 0;
}
