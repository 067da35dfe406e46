// The real qox-helper program under the loads a local attacker can put on it, with the sing-box
// stand-in beside it:
//   - fresh status requests (connect, one line each way, close) while twenty subordinate uids
//     of one user, from the user namespace that maps them, keep 16 connections each open
//     (reconnecting each one the helper closes), and while one ordinary user keeps 1,000
//     connections open the same way: 20 requests spread over each run (after its first second),
//     against the idle latency, the median of as many requests made the same way with no load
//     before and after the loads (goal: every one within 2x);
//   - the helper's resident memory 3 s after 20 clients have started 4 MiB configurations for
//     the length of a run, against its resident memory before (goal: within 2 MB).
// Run as root (the attackers' users are made from it, and root is an admitted caller):
//   helper_attack_bench [--seconds=N] [--helper=PATH]
// (each load runs N s, 60 by default; PATH: another build of the helper to measure)
// The helper runs pinned to CPUs 1 and 2, the prober on CPU 3 and the attackers on CPUs 4 to 7
// where the machine has them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/unix_client.h"
#include "tests/helper/helper_harness.h"
#include "tests/helper/user_switch.h"

namespace {

namespace fs = std::filesystem;
using qox::bench::connectTo;
using qox::bench::roundTrip;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string statusLine = "{\"op\":\"status\"}\n";

void pin(pid_t task, std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (const int cpu : cpus) {
    if (cpu < online) CPU_SET(cpu, &set);
  }
  if (CPU_COUNT(&set) > 0) ::sched_setaffinity(task, sizeof set, &set);
}

// Every thread of the process (threads it makes later inherit from their maker).
void pinProcess(pid_t pid, std::initializer_list<int> cpus) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    pin(static_cast<pid_t>(std::stol(task.path().filename().string())), cpus);
  }
}

// Seconds of one fresh status round trip; negative when it got no reply.
double statusSeconds(const std::string& path) {
  const auto begun = Clock::now();
  const std::string reply = roundTrip(path, statusLine);
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  return reply.find("\"ok\":true") == std::string::npos ? -1 : seconds;
}

// The CPU time the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double idleMedian(const std::string& path) {
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) times.push_back(statusSeconds(path));
  return median(times);
}

// Keeps count connections open until killed: each one the helper closes is made again at once.
[[noreturn]] void reconnecting(const std::string& path, int count) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  for (auto& fd : fds) fd = {connectTo(path), POLLIN | POLLRDHUP, 0};
  for (;;) {
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) _exit(1);
    for (auto& fd : fds) {
      if (fd.fd >= 0 && fd.revents == 0) continue;
      if (fd.fd >= 0) ::close(fd.fd);
      fd.fd = connectTo(path);
      fd.revents = 0;
    }
  }
}

struct Attack {
  std::vector<pid_t> pids;
  ~Attack() {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
};

// uids subordinate uids (first, first + 1, ...) of nobody, in the user namespace that maps
// them, each keeping perUid connections.
void subordinateUids(Attack& attack, const std::string& path, int uids, uid_t first, int perUid) {
  int ready[2];
  int go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
  const pid_t owner = ::fork();
  if (owner == 0) {
    pin(0, {4, 5, 6, 7});
    char c = 'r';
    if (!qox::testing::becomeUser(65534) || ::unshare(CLONE_NEWUSER) != 0 ||
        ::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) {
      _exit(1);
    }
    std::vector<pid_t> holders;
    for (int i = 0; i < uids; ++i) {
      const pid_t holder = ::fork();
      if (holder == 0) {
        if (!qox::testing::becomeUser(static_cast<uid_t>(i))) _exit(1);
        reconnecting(path, perUid);
      }
    }
    ::pause();
    _exit(0);
  }
  attack.pids.push_back(owner);
  char c = 0;
  const std::string map = "0 " + std::to_string(first) + " " + std::to_string(uids) + "\n";
  const std::string proc = "/proc/" + std::to_string(owner);
  if (::read(ready[0], &c, 1) != 1 || !qox::testing::writeExisting(proc + "/uid_map", map) ||
      !qox::testing::writeExisting(proc + "/gid_map", map) || ::write(go[1], "g", 1) != 1) {
    std::fprintf(stderr, "the user namespace could not be mapped\n");
  }
}

// One ordinary user (nobody) keeping connections open over processes of 250 each.
void oneUser(Attack& attack, const std::string& path, int connections) {
  for (int left = connections; left > 0; left -= 250) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      pin(0, {4, 5, 6, 7});
      if (!qox::testing::becomeUser(65534)) _exit(1);
      reconnecting(path, std::min(left, 250));
    }
    attack.pids.push_back(pid);
  }
}

// 20 fresh status requests spread over the run, after a second for the attack to build up.
std::vector<double> probeDuring(const std::string& path, std::chrono::seconds run) {
  std::this_thread::sleep_for(1s);
  const auto gap = (run - 1s) / 20;
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    const auto next = Clock::now() + gap;
    times.push_back(statusSeconds(path));
    std::this_thread::sleep_until(next);
  }
  return times;
}

void reportLatency(const char* load, const std::vector<double>& times, double idle,
                   double helperCpu) {
  int within = 0;
  double slowest = 0;
  for (const double time : times) {
    if (time < 0) {
      slowest = 1e9;
      continue;
    }
    within += time <= 2 * idle ? 1 : 0;
    slowest = std::max(slowest, time);
  }
  std::printf(
      "ratio slowest of %zu fresh status requests under %s / idle latency: %.2fx (%d of %zu "
      "within 2x; median %.1f us, %.2fx; slowest %.1f us), goal 2.00x: %s\n",
      times.size(), load, slowest / idle, within, times.size(), median(times) * 1e6,
      median(times) / idle, slowest * 1e6,
      within == static_cast<int>(times.size()) ? "met" : "missed");
  std::printf("  the helper's CPU time during the load: %.2f s; in the order asked (us):",
              helperCpu);
  for (const double time : times) std::printf(" %.0f", time * 1e6);
  std::printf("\n");
  std::fflush(stdout);
}

// About 4 MiB of outbounds the check reads to their end, then refuses for the last one.
std::string fourMegabyteConfig() {
  std::string outbounds;
  for (int i = 0; outbounds.size() < 4150000; ++i) {
    outbounds += R"({"type":"vless","tag":"node-)" + std::to_string(i) +
                 R"(","server":"203.0.113.)" + std::to_string(i % 250) +
                 R"(","server_port":443,"uuid":"6f1c2a4e-8b7d-4c3e-9a1f-2b3c4d5e6f70"},)";
  }
  return R"({"log":{"level":"warn"},"outbounds":[)" + outbounds +
         R"({"type":"tor","tag":"last"}]})";
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds run = 60s;
  std::string program = QOX_HELPER_PROGRAM;  // --helper=PATH: another build of the helper
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--helper=", 9) == 0) program = argv[i] + 9;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      run = std::chrono::seconds(std::atoi(argv[i] + 10));
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "helper_attack_bench: run it as root\n");
    return 1;
  }
  char pattern[] = "/tmp/qox-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  // The attackers' users reach the socket below it.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto helper = std::make_unique<qox::testing::HelperHarness>(
      folder, qox::testing::HelperPrograms{program, QOX_STANDIN_SING_BOX, QOX_TEST_HELPER_CLIENT});
  auto profile = std::make_unique<qox::testing::ProfileFolder>();
  const std::string config = profile->write("config.json", fourMegabyteConfig());
  if (!helper->start()) {
    std::fprintf(stderr, "qox-helper did not start: %s\n", helper->standardError().c_str());
    return 1;
  }
  pinProcess(helper->pid(), {1, 2});
  pin(0, {3});
  const std::string path = helper->socket();
  std::printf("each load runs %lld s\n", static_cast<long long>(run.count()));

  // Fresh requests with no load at all, before and after the loads: the idle latency they are
  // measured against (a lone request after seconds of quiet is slower than one of many in a
  // row, here several times so).
  const std::vector<double> quietBefore = probeDuring(path, run);
  std::vector<double> subordinate;
  std::vector<double> oneUsers;
  double subordinateCpu = 0;
  double oneUsersCpu = 0;
  {
    const double cpu = cpuSeconds(helper->pid());
    {
      Attack attack;
      subordinateUids(attack, path, 20, 300000, 16);
      subordinate = probeDuring(path, run);
    }
    subordinateCpu = cpuSeconds(helper->pid()) - cpu;
  }
  std::this_thread::sleep_for(1s);
  {
    const double cpu = cpuSeconds(helper->pid());
    {
      Attack attack;
      oneUser(attack, path, 1000);
      oneUsers = probeDuring(path, run);
    }
    oneUsersCpu = cpuSeconds(helper->pid()) - cpu;
  }
  std::this_thread::sleep_for(1s);
  std::vector<double> quiet = probeDuring(path, run);
  quiet.insert(quiet.end(), quietBefore.begin(), quietBefore.end());
  const double idle = median(quiet);
  std::printf(
      "idle latency (median of %zu fresh requests with no load): %.1f us; of %d in a row: "
      "%.1f us\n",
      quiet.size(), idle * 1e6, 200, idleMedian(path) * 1e6);
  reportLatency("no load (the machine alone)", quiet, idle, 0);
  reportLatency("20 subordinate uids x 16 reconnecting connections", subordinate, idle,
                subordinateCpu);
  reportLatency("1,000 reconnecting connections of one user", oneUsers, idle, oneUsersCpu);

  // Memory: idle now, then 20 clients starting the 4 MiB configuration for the run.
  std::this_thread::sleep_for(3s);
  const long idleKiB = helper->residentKiB();
  const std::string start = R"({"op":"start","config_path":")" + config +
                            R"(","selected":"qox"})"
                            "\n";
  std::atomic<bool> going{true};
  std::atomic<long> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      while (going) {
        if (roundTrip(path, start).find("config rejected") != std::string::npos) ++refused;
      }
    });
  }
  std::this_thread::sleep_for(run);
  going = false;
  for (auto& client : clients) client.join();
  std::this_thread::sleep_for(3s);
  const long afterKiB = helper->residentKiB();
  const double grownMB = static_cast<double>(afterKiB - idleKiB) * 1024 / 1e6;
  std::printf(
      "resident 3 s after 20 clients' starts of a %.1f MiB configuration (%ld starts): %+.1f MB "
      "over its resident before (%ld KiB before, %ld KiB after, peak %ld KiB), goal within "
      "2 MB: %s\n",
      static_cast<double>(fs::file_size(config)) / (1 << 20), refused.load(), grownMB, idleKiB,
      afterKiB, helper->peakResidentKiB(), grownMB <= 2 ? "met" : "missed");

  helper->stop();
  helper.reset();
  profile.reset();
  fs::remove_all(folder);
  return 0;
}
