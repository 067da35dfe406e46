// The helper's status round trip over a real named pipe against a bare named-pipe echo, side by
// side, each client connecting once per request as the app does. Run under Wine (or Windows):
//   wine64 build/windows/bin/win_pipe_roundtrip_bench.exe [round trips]
// Prints the median and mean of each and their ratio (goal: the helper at most twice the echo).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "helper/helper_log.h"
#include "helper/pipe_listener.h"
#include "helper/serve.h"
#include "tests/helper/idle_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One request on a connection of its own: connect, write the line, read to the line feed.
bool roundTrip(const std::wstring& name, const std::string& line, std::string& reply) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 1000 && pipe == INVALID_HANDLE_VALUE; ++tries) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    // Between two instances the name may be busy or briefly gone.
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      return false;
    }
    if (pipe == INVALID_HANDLE_VALUE) Sleep(0);
  }
  DWORD written = 0;
  WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  reply.clear();
  char buffer[4096];
  DWORD got = 0;
  while (reply.find('\n') == std::string::npos &&
         ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    reply.append(buffer, got);
  }
  CloseHandle(pipe);
  return !reply.empty();
}

// The bare server, shaped like the helper's accept loop: the next instance is made as soon as a
// client is connected, and each client's line is written back as it came.
HANDLE echoInstance(const std::wstring& name) {
  return CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
}

void echoServer(const std::wstring& name, const std::atomic<bool>& stop) {
  HANDLE next = echoInstance(name);
  while (!stop && next != INVALID_HANDLE_VALUE) {
    const HANDLE pipe = next;
    const bool connected =
        ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    next = echoInstance(name);
    if (connected) {
      std::string line;
      char buffer[4096];
      DWORD got = 0;
      while (line.find('\n') == std::string::npos &&
             ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        line.append(buffer, got);
      }
      DWORD written = 0;
      WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
  }
  if (next != INVALID_HANDLE_VALUE) CloseHandle(next);
}

struct Timing {
  double median = 0;
  double mean = 0;
};

Timing measure(const std::wstring& name, const std::string& line, int count) {
  std::string reply;
  for (int i = 0; i < 20; ++i) roundTrip(name, line, reply);  // warm-up
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!roundTrip(name, line, reply)) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2],
          std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(count)};
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const std::string suffix = std::to_string(GetCurrentProcessId());
  qox::helper::setLogSink([](std::string_view) {});

  const std::wstring echoName = wide("\\\\.\\pipe\\qox-bench-echo-" + suffix);
  std::atomic<bool> stopEcho = false;
  std::thread echo(echoServer, echoName, std::cref(stopEcho));
  Sleep(100);
  const Timing bare = measure(echoName, "{\"op\":\"status\"}\n", count);
  stopEcho = true;
  std::string ignored;
  roundTrip(echoName, "\n", ignored);
  echo.join();

  const std::string helperName = "\\\\.\\pipe\\qox-bench-helper-" + suffix;
  std::unique_ptr<qox::helper::pipeListener> listener;
  if (auto error = qox::helper::pipeListener::listenPipe(helperName, listener)) {
    std::fprintf(stderr, "listen: %s\n", error->c_str());
    return 1;
  }
  qox::helper::IdleRunner runner;
  std::thread serving([&] { qox::helper::serve(*listener, runner); });
  const Timing helper = measure(wide(helperName), "{\"op\":\"status\"}\n", count);
  listener->Close();
  serving.join();

  std::printf("round trips: %d each, one connection per request\n", count);
  std::printf("bare named-pipe echo:  median %8.1f us  mean %8.1f us\n", bare.median, bare.mean);
  std::printf("helper status:         median %8.1f us  mean %8.1f us\n", helper.median,
              helper.mean);
  std::printf("ratio (median):        %.2fx (goal: at most 2x)\n", helper.median / bare.median);
  return 0;
}
