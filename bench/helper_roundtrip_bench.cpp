// The real qox-helper program, started once with the sing-box stand-in beside it, measured in
// one run against the bare system underneath:
//   - a status round trip (connect, one request line, one reply line, close) beside the same
//     round trip to the least such a server does: line_echo_server, a C program in a process
//     of its own that reads the line and writes a reply of the helper's reply size (goal: at
//     most 2x). Both servers run pinned to the same CPU, this program on another; the round
//     trips are made in pairs, one to each in turn, and the ratio is of their medians;
//   - a start of a 0.5 MB configuration, until the engine's control API answers, beside a
//     plain copy of that file (a read/write loop) and a spawn of the stand-in, timed the same
//     way (each engine is stopped outside the timing);
//   - the helper's resident memory (VmRSS) and its peak (VmHWM) while idle after 100 status
//     requests, and again after the runs.
// The ratios are printed after the runs. The start needs a caller the helper admits: run it as
// root (an elevated caller).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/unix_client.h"
#include "helper/config_check.h"
#include "tests/helper/helper_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qox::bench::connectTo;
using qox::bench::roundTrip;
using qox::testing::HelperHarness;

struct Setup {
  fs::path folder;
  std::unique_ptr<HelperHarness> helper;
  std::unique_ptr<qox::testing::ProfileFolder> profile;
  std::string config;   // the 0.5 MB configuration in the caller's profile
  int controlPort = 0;  // where the engine it starts serves its control API
  std::string echoSocket;
  pid_t echo = -1;  // line_echo_server
};

Setup* setup = nullptr;

// A loopback TCP port free now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether a GET /version on the control API at port gets a 200 now.
bool controlApiAnswersNow(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      std::string reply;
      char buffer[1024];
      for (ssize_t n; reply.size() < 12 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
      answered = reply.rfind("HTTP/1.1 200", 0) == 0;
    }
  }
  ::close(fd);
  return answered;
}

// Waits until the control API answers; false after 10 s.
bool waitForControlApi(int port) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!controlApiAnswersNow(port)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Copies a file as a plain read/write loop does; false on any failure.
bool plainCopy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[65536];
  for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    ok = n > 0 && ::write(out, buffer, static_cast<std::size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok;
}

// About 0.5 MB of outbounds the helper's check accepts, the control API on port.
std::string halfMegabyteConfig(int port) {
  std::string outbounds;
  std::string tags;
  for (int i = 0; outbounds.size() < 500000; ++i) {
    const std::string tag = "node-" + std::to_string(i);
    outbounds +=
        R"({"type":"vless","tag":")" + tag + R"(","server":"203.0.113.)" + std::to_string(i % 250) +
        R"(","server_port":443,"uuid":"6f1c2a4e-8b7d-4c3e-9a1f-2b3c4d5e6f70",)"
        R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"example.com",)"
        R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,)"
        R"("public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"0123abcd"}}},)";
    tags += "\"" + tag + "\",";
  }
  tags.pop_back();
  return R"({"log":{"level":"warn"},"experimental":{"clash_api":{"external_controller":"127.0.0.1:)" +
         std::to_string(port) + R"("}},"outbounds":[)" + outbounds +
         R"({"type":"selector","tag":"qox","outbounds":[)" + tags +
         R"(]},{"type":"direct","tag":"qox-direct"}]})";
}

long pidIn(const std::string& reply) {
  const std::string key = "\"pid\":";
  const auto at = reply.find(key);
  return at == std::string::npos ? 0 : std::strtol(reply.c_str() + at + key.size(), nullptr, 10);
}

constexpr int helperCpu = 2;
constexpr int clientCpu = 1;

void pinTask(pid_t task, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(task, sizeof set, &set);
}

// Every thread of the process (threads it makes later inherit from their maker).
void pinProcess(pid_t pid, int cpu) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    pinTask(static_cast<pid_t>(std::stol(task.path().filename().string())), cpu);
  }
}

// Starts line_echo_server on setup.echoSocket with replies of bytes; true once it is ready.
bool startEcho(Setup& setup, std::size_t bytes) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string size = std::to_string(bytes);
  const char* argv[] = {QOX_LINE_ECHO_SERVER, setup.echoSocket.c_str(), size.c_str(), nullptr};
  const int error = posix_spawn(&setup.echo, QOX_LINE_ECHO_SERVER, &actions, nullptr,
                                const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  char ready[6] = {};
  const bool started =
      error == 0 && ::read(output[0], ready, 5) == 5 && std::string(ready) == "ready";
  ::close(output[0]);
  return started;
}

// The status round trip and the echo's, in pairs (one of each, in turn, which goes first
// alternating), so that whatever the machine's load does falls on both alike: the ratio of the
// medians of all of them, and the median of the pairs' ratios.
void compareRoundTrips(int pairs) {
  const std::string line = "{\"op\":\"status\"}\n";
  const auto timed = [&line](const std::string& path) {
    const auto begun = std::chrono::steady_clock::now();
    const std::string reply = roundTrip(path, line);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    return reply.empty() ? -1.0 : took.count();
  };
  for (int i = 0; i < 200; ++i) {
    timed(setup->helper->socket());
    timed(setup->echoSocket);
  }
  std::vector<double> helper;
  std::vector<double> echo;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double h = 0;
    double e = 0;
    if (i % 2 == 0) {
      h = timed(setup->helper->socket());
      e = timed(setup->echoSocket);
    } else {
      e = timed(setup->echoSocket);
      h = timed(setup->helper->socket());
    }
    if (h <= 0 || e <= 0) {
      std::printf("ratio status round trip / bare echo: not measured (no reply)\n");
      return;
    }
    helper.push_back(h);
    echo.push_back(e);
    ratios.push_back(h / e);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double h = median(helper);
  const double e = median(echo);
  std::printf(
      "ratio status round trip / bare echo: %.2fx (medians of %d interleaved pairs: helper %.1f "
      "us / echo %.1f us; median of the pairs' ratios %.2fx), goal <= 2.00x: %s\n",
      h / e, pairs, h * 1e6, e * 1e6, median(ratios), h / e <= 2.0 ? "met" : "missed");
  std::fflush(stdout);
}

void BM_HelperStartHalfMegabyte(benchmark::State& state) {
  const std::string request = R"({"op":"start","config_path":")" + setup->config +
                              R"(","selected":"qox"})"
                              "\n";
  for (auto _ : state) {
    const std::string reply = roundTrip(setup->helper->socket(), request);
    const bool answering = pidIn(reply) > 0 && waitForControlApi(setup->controlPort);
    state.PauseTiming();
    if (!answering) {
      state.SkipWithError(("start failed: " + reply).c_str());
      state.ResumeTiming();
      break;
    }
    roundTrip(setup->helper->socket(), "{\"op\":\"stop\"}\n");
    state.ResumeTiming();
  }
  state.counters["config_bytes"] = static_cast<double>(fs::file_size(setup->config));
}

void BM_CopyAndSpawnDirectly(benchmark::State& state) {
  const std::string program = (setup->helper->root() / "helper" / "sing-box").string();
  const std::string copy = (setup->folder / "direct-copy.json").string();
  const std::string log = (setup->folder / "direct.log").string();
  for (auto _ : state) {
    if (!plainCopy(setup->config, copy)) {
      state.SkipWithError("copy failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {program.c_str(), "run", "-c", copy.c_str(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    const bool answering = error == 0 && waitForControlApi(setup->controlPort);
    state.PauseTiming();
    if (error == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!answering) {
      state.SkipWithError(error != 0 ? "spawn failed" : "the control API did not answer");
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_HelperStartHalfMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndSpawnDirectly)->Unit(benchmark::kMillisecond);

void printResident(const char* when) {
  std::printf("qox-helper %s: VmRSS %ld KiB, VmHWM %ld KiB\n", when, setup->helper->residentKiB(),
              setup->helper->peakResidentKiB());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qox-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  Setup state;
  setup = &state;
  state.folder = pattern;
  fs::permissions(state.folder, fs::perms::owner_all);
  // --helper=PATH measures another build of the helper (an earlier one, say) instead;
  // --pairs=N round trips of each (20,000 by default); --round-trips-only leaves the starts out.
  std::string program = QOX_HELPER_PROGRAM;
  int pairs = 20000;
  bool roundTripsOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--helper=", 9) == 0) program = argv[i] + 9;
    if (std::strncmp(argv[i], "--pairs=", 8) == 0) pairs = std::max(1, std::atoi(argv[i] + 8));
    roundTripsOnly = roundTripsOnly || std::strcmp(argv[i], "--round-trips-only") == 0;
  }
  state.helper = std::make_unique<HelperHarness>(
      state.folder,
      qox::testing::HelperPrograms{program, QOX_STANDIN_SING_BOX, QOX_TEST_HELPER_CLIENT});
  state.profile = std::make_unique<qox::testing::ProfileFolder>();
  state.controlPort = freePort();
  const std::string config = halfMegabyteConfig(state.controlPort);
  if (auto refusal = qox::helper::checkConfig(config)) {
    std::fprintf(stderr, "the benchmark's configuration is refused: %s\n", refusal->c_str());
    return 1;
  }
  state.config = state.profile->write("config.json", config);
  if (!state.helper->start()) {
    std::fprintf(stderr, "qox-helper did not start: %s\n", state.helper->standardError().c_str());
    return 1;
  }

  // The floor: the same round trip to a server that does nothing but read the line and write a
  // reply of the helper's size, on the helper's CPU; this program on a CPU of its own.
  const std::string reply = roundTrip(state.helper->socket(), "{\"op\":\"status\"}\n");
  state.echoSocket = (state.folder / "echo.sock").string();
  if (!startEcho(state, reply.size())) {
    std::fprintf(stderr, "line_echo_server did not start\n");
    return 1;
  }
  pinProcess(state.helper->pid(), helperCpu);
  pinProcess(state.echo, helperCpu);
  pinTask(0, clientCpu);
  std::printf("helper and echo on CPU %d, client on CPU %d; reply of %zu bytes\n", helperCpu,
              clientCpu, reply.size());

  for (int i = 0; i < 100; ++i) roundTrip(state.helper->socket(), "{\"op\":\"status\"}\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  printResident("idle after 100 status requests");
  compareRoundTrips(pairs);
  if (!roundTripsOnly) {
    qox::bench::runWithRatios(
        argc, argv,
        {{"start until the control API answers / plain copy and spawn",
          "BM_HelperStartHalfMegabyte", "BM_CopyAndSpawnDirectly", 0, "", false}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  printResident("idle after the runs");

  ::kill(state.echo, SIGTERM);
  ::waitpid(state.echo, nullptr, 0);
  state.helper->stop();
  state.helper.reset();
  state.profile.reset();
  fs::remove_all(state.folder);
  return 0;
}
