// The real qox-helper program under the loads a local attacker can put on it, with the sing-box
// stand-in beside it:
//   - fresh status requests (connect, one line each way, close) while twenty subordinate uids
//     of one user, from the user namespace that maps them, keep 16 connections each open
//     (reconnecting each one the helper closes), and while one ordinary user keeps 1,000
//     connections open the same way. A second helper of the same build, pinned to CPUs of its
//     own as the first is and attacked by nobody, is the floor: at each of 20 instants spread
//     over a run (after its first second) one fresh request goes to each, back to back, which
//     goes first alternating, so that the requests to the attacked helper are compared with
//     requests made under the same conditions of the machine (goal: every one within 2x of the
//     idle latency at its instant, the median of the twin's requests at it and the two either
//     side). A run with no load at all shows what the two helpers differ by alone, and the
//     twin's own requests against the same floor what the machine makes of the count;
//   - the helper's resident memory 3 s after 20 clients have started 4 MiB configurations for
//     the length of a run, against its resident memory before (goal: within 2 MB).
// Run as root (the attackers' users are made from it, and root is an admitted caller):
//   helper_attack_bench [--seconds=N] [--probes=N] [--helper=PATH] [--no-memory]
// (each load runs N s, 60 by default, with 20 probe instants; PATH: another build of the helper
// to measure, attacked and twin alike)
// The attacked helper runs pinned to CPUs 1 and 2, its twin to CPUs 5 and 6, the prober to CPU
// 3 and the attackers to CPUs 0, 4 and 7, where the machine has them.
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
#include <functional>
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

constexpr std::initializer_list<int> attackedCpus = {1, 2};
constexpr std::initializer_list<int> twinCpus = {5, 6};
constexpr int proberCpu = 3;
constexpr std::initializer_list<int> attackerCpus = {0, 4, 7};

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

// A server of the helper's status reply in a thread of this process (on the attackers' CPUs):
// a round trip to it just before each probe instant brings the prober's side of a round trip
// (its CPU, the system's socket code) back from whatever ran there meanwhile, so that the
// first request of the pair is not the slower one for that alone.
class WarmUpServer {
 public:
  explicit WarmUpServer(const std::string& path) : _path(path) {
    _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_fd, 16) != 0) {
      std::fprintf(stderr, "the warm-up server could not listen\n");
    }
    _thread = std::thread([this] {
      pin(0, attackerCpus);
      const std::string reply =
          "{\"ok\":true,\"running\":false,\"pid\":0,\"error\":\"\",\"build\":\"2072\"}\n";
      for (;;) {
        const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;  // shut down
        }
        char buffer[256];
        if (::read(client, buffer, sizeof buffer) > 0) {
          ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
      }
    });
  }
  WarmUpServer(const WarmUpServer&) = delete;
  WarmUpServer& operator=(const WarmUpServer&) = delete;
  ~WarmUpServer() {
    ::shutdown(_fd, SHUT_RDWR);
    _thread.join();
    ::close(_fd);
  }

  void roundTrip() const { qox::bench::roundTrip(_path, statusLine); }

 private:
  std::string _path;
  int _fd = -1;
  std::thread _thread;
};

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
    pin(0, attackerCpus);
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
      pin(0, attackerCpus);
      if (!qox::testing::becomeUser(65534)) _exit(1);
      reconnecting(path, std::min(left, 250));
    }
    attack.pids.push_back(pid);
  }
}

// One probe instant: a fresh request to each helper, back to back.
struct Pair {
  double attacked = -1;  // seconds; negative when it got no reply
  double twin = -1;
};

// count probe instants spread over the run, after a second for the attack to build up; at
// each, one fresh status request to the attacked helper and one to its twin, the attacked one
// first at every other instant.
std::vector<Pair> probeDuring(const std::string& attacked, const std::string& twin,
                              const WarmUpServer& warmUp, std::chrono::seconds run, int count) {
  std::this_thread::sleep_for(1s);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(run - 1s) / count;
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    const auto next = Clock::now() + gap;
    Pair pair;
    warmUp.roundTrip();
    if (i % 2 == 0) {
      pair.attacked = statusSeconds(attacked);
      pair.twin = statusSeconds(twin);
    } else {
      pair.twin = statusSeconds(twin);
      pair.attacked = statusSeconds(attacked);
    }
    pairs.push_back(pair);
    std::this_thread::sleep_until(next);
  }
  return pairs;
}

// The idle latency at probe instant i: the median of the twin's requests at that instant and
// the two either side of it. A single request after quiet varies a lot on its own here (a few
// in twenty take several times the median, idle or not), so one twin request is a poor floor
// for one attacked request; the median of five made around it follows any change in the
// machine over the run and is not thrown by one such request.
double idleLatency(const std::vector<Pair>& pairs, std::size_t i) {
  std::vector<double> near;
  for (std::size_t j = i < 2 ? 0 : i - 2; j < pairs.size() && j <= i + 2; ++j) {
    if (pairs[j].twin > 0) near.push_back(pairs[j].twin);
  }
  return median(near);
}

// What the attacked helper did during a load.
struct LoadCost {
  double cpuSeconds = 0;
  long threads = 0;  // at the load's end
};

void reportLatency(const char* load, const std::vector<Pair>& pairs, const LoadCost& cost) {
  std::vector<double> ratios;
  std::vector<double> attacked;
  std::vector<double> twin;
  int within = 0;
  int twinWithin = 0;  // the twin's own requests against the same floor: the machine's share
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double idle = idleLatency(pairs, i);
    const double request = pairs[i].attacked < 0 ? 1e9 : pairs[i].attacked;
    ratios.push_back(idle > 0 ? request / idle : 1e9);
    within += ratios.back() <= 2 ? 1 : 0;
    twinWithin += pairs[i].twin > 0 && pairs[i].twin <= 2 * idle ? 1 : 0;
    attacked.push_back(request);
    twin.push_back(pairs[i].twin);
  }
  const double slowest = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  std::printf(
      "ratio slowest of %zu fresh status requests under %s / idle latency (the idle twin's "
      "median around it): %.2fx (%d of %zu within 2x, the idle twin's own requests %d of %zu; "
      "medians %.1f us attacked, %.1f us twin, %.2fx), goal 2.00x: %s\n",
      pairs.size(), load, slowest, within, pairs.size(), twinWithin, pairs.size(),
      median(attacked) * 1e6, median(twin) * 1e6, median(attacked) / median(twin),
      within == static_cast<int>(pairs.size()) ? "met" : "missed");
  std::printf(
      "  the attacked helper during the load: %.2f s of CPU time, %ld threads at its end; the "
      "pairs in the order asked (attacked/twin us):",
      cost.cpuSeconds, cost.threads);
  for (const Pair& pair : pairs) std::printf(" %.0f/%.0f", pair.attacked * 1e6, pair.twin * 1e6);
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

// A helper started from program in a folder of its own below root's folder (the attackers'
// users reach the socket below it), pinned to cpus; none when it did not start.
std::unique_ptr<qox::testing::HelperHarness> startHelper(const fs::path& folder,
                                                         const std::string& program,
                                                         std::initializer_list<int> cpus) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto helper = std::make_unique<qox::testing::HelperHarness>(
      folder, qox::testing::HelperPrograms{program, QOX_STANDIN_SING_BOX, QOX_TEST_HELPER_CLIENT});
  if (!helper->start()) {
    std::fprintf(stderr, "qox-helper did not start: %s\n", helper->standardError().c_str());
    return nullptr;
  }
  pinProcess(helper->pid(), cpus);
  return helper;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds run = 60s;
  int probes = 20;
  bool memory = true;
  std::string program = QOX_HELPER_PROGRAM;  // --helper=PATH: another build of the helper
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--helper=", 9) == 0) program = argv[i] + 9;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      run = std::chrono::seconds(std::max(2, std::atoi(argv[i] + 10)));
    if (std::strncmp(argv[i], "--probes=", 9) == 0) probes = std::max(1, std::atoi(argv[i] + 9));
    if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "helper_attack_bench: run it as root\n");
    return 1;
  }
  char pattern[] = "/tmp/qox-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto helper = startHelper(folder / "attacked", program, attackedCpus);
  auto twin = startHelper(folder / "twin", program, twinCpus);
  if (!helper || !twin) return 1;
  auto profile = std::make_unique<qox::testing::ProfileFolder>();
  const std::string config = profile->write("config.json", fourMegabyteConfig());
  const WarmUpServer warmUp((folder / "warm-up.sock").string());
  pin(0, {proberCpu});
  const std::string path = helper->socket();
  const std::string twinPath = twin->socket();
  std::printf("each load runs %lld s, %d probe instants\n", static_cast<long long>(run.count()),
              probes);

  // The two helpers with no load at all: what they differ by alone.
  const std::vector<Pair> quiet = probeDuring(path, twinPath, warmUp, run, probes);
  const LoadCost quietCost{0, helper->threadCount()};
  // One load on the attacked helper while the probes run.
  const auto underLoad = [&](const std::function<void(Attack&)>& begin, LoadCost& cost) {
    const double cpu = cpuSeconds(helper->pid());
    std::vector<Pair> pairs;
    {
      Attack attack;
      begin(attack);
      pairs = probeDuring(path, twinPath, warmUp, run, probes);
      cost.threads = helper->threadCount();
    }
    cost.cpuSeconds = cpuSeconds(helper->pid()) - cpu;
    return pairs;
  };
  LoadCost subordinateCost;
  const std::vector<Pair> subordinate = underLoad(
      [&](Attack& attack) { subordinateUids(attack, path, 20, 300000, 16); }, subordinateCost);
  std::this_thread::sleep_for(1s);
  LoadCost oneUserCost;
  const std::vector<Pair> oneUsers =
      underLoad([&](Attack& attack) { oneUser(attack, path, 1000); }, oneUserCost);
  std::printf("a fresh request to the idle twin, of %d in a row: %.1f us\n", 200,
              idleMedian(twinPath) * 1e6);
  reportLatency("no load (the two helpers alone)", quiet, quietCost);
  reportLatency("20 subordinate uids x 16 reconnecting connections", subordinate, subordinateCost);
  reportLatency("1,000 reconnecting connections of one user", oneUsers, oneUserCost);
  twin->stop();
  twin.reset();

  if (memory) {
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
        "resident 3 s after 20 clients' starts of a %.1f MiB configuration (%ld starts): %+.1f "
        "MB over its resident before (%ld KiB before, %ld KiB after, peak %ld KiB), goal within "
        "2 MB: %s\n",
        static_cast<double>(fs::file_size(config)) / (1 << 20), refused.load(), grownMB, idleKiB,
        afterKiB, helper->peakResidentKiB(), grownMB <= 2 ? "met" : "missed");
  }

  helper->stop();
  helper.reset();
  profile.reset();
  fs::remove_all(folder);
  return 0;
}
