// A small program that owns a runner, for the test that an engine dies with its parent:
//   runner_parent BIN CONFIG_DIR LOG_PATH CONFIG_PATH
// starts the engine, prints its pid on a line of its own and then waits to be killed.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "helper/process_runner.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  qox::helper::ProcessRunner runner(argv[1], argv[2], argv[3]);
  const auto readFile = [](std::string_view path, std::string& bytes) -> qox::helper::DirError {
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) return "cannot read " + std::string(path);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return std::nullopt;
  };
  if (auto error = runner.Start(argv[4], "direct", readFile)) {
    std::cout << "error " << *error << std::endl;
    return 1;
  }
  std::cout << runner.Running().pid << std::endl;
  for (;;) ::pause();
}
