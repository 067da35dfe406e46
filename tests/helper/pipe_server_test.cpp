#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/helper_log.h"
#include "helper/pipe_listener.h"
#include "helper/serve.h"
#include "qox/build_settings.h"
#include "tests/helper/helper_harness.h"
#include "tests/helper/idle_runner.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

const std::string idle = idleStatusReply();

OwnedHandle connectTo(const std::string& path) {
  OwnedHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(static_cast<int>(fd.get()), reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    fd.reset();
  }
  return fd;
}

// Sends the bytes, closes the writing half and reads to the end.
std::string exchange(const OwnedHandle& fd, std::string_view bytes) {
  const int s = static_cast<int>(fd.get());
  if (::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return "(not sent)";
  }
  ::shutdown(s, SHUT_WR);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

class PipeServerTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directory(run());
    fs::permissions(run(), fs::perms::owner_all);
    setLogSink([this](std::string_view line) {
      const std::lock_guard lock(_mu);
      _log += line;
    });
  }
  void TearDown() override { setLogSink({}); }
  fs::path run() const { return temp.path() / "run"; }
  std::string socket() const { return (run() / "helper.sock").string(); }
  std::string log() {
    const std::lock_guard lock(_mu);
    return _log;
  }

  // Every refusal written, whatever came before in this process.
  ServeLimits everyRefusal() {
    return {ServeLimits{}.requestDeadline, ServeLimits{}.connectionsPerUser, &_everyRefusal};
  }

 private:
  std::mutex _mu;
  std::string _log;
  RefusalLimiter _everyRefusal{[](std::string_view line) { logLine(line); },
                               RefusalLimiter::Clock::now, std::chrono::milliseconds(0)};
};

TEST_F(PipeServerTest, ClosingTheListenerEndsServingAndTheConnectionsStillOpen) {
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  IdleRunner engine;
  auto serving = std::async(std::launch::async, [&] { return serve(*listener, engine); });

  const OwnedHandle silent = connectTo(socket());
  ASSERT_TRUE(silent.valid());
  EXPECT_EQ(exchange(connectTo(socket()), "{\"op\":\"status\"}\n"), idle);

  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
  char c = 0;
  EXPECT_EQ(::read(static_cast<int>(silent.get()), &c, 1), 0) << "the silent client was ended";
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_FALSE(connectTo(socket()).valid());
  std::unique_ptr<pipeConn> conn;
  EXPECT_EQ(listener->Accept(conn), std::string(listenerClosed));
  EXPECT_EQ(log(), "");
}

TEST_F(PipeServerTest, ClientsThatSayNothingHoldUpNoOne) {
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  IdleRunner engine;
  auto serving = std::async(std::launch::async, [&] { return serve(*listener, engine); });
  // A few connections at once, then ended: their workers wait for the next ones.
  std::vector<OwnedHandle> first;
  for (int i = 0; i < 4; ++i) first.push_back(connectTo(socket()));
  for (const auto& conn : first) EXPECT_EQ(exchange(conn, ""), "");

  std::vector<OwnedHandle> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(connectTo(socket()));
  const OwnedHandle asking = connectTo(socket());
  // A reply stuck behind the silent clients fails the test instead of hanging it.
  const timeval limit{10, 0};
  ::setsockopt(static_cast<int>(asking.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(exchange(asking, "{\"op\":\"status\"}\n"), idle);
  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
}

bool closedByServer(const OwnedHandle& fd) {
  pollfd wait{static_cast<int>(fd.get()), POLLIN, 0};
  if (::poll(&wait, 1, 0) != 1) return false;
  char c = 0;
  return ::recv(static_cast<int>(fd.get()), &c, 1, MSG_DONTWAIT) == 0;
}

TEST_F(PipeServerTest, ALineNotCompleteInTimeClosesTheConnectionAndHoldsUpNoOne) {
  using namespace std::chrono_literals;
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  IdleRunner engine;
  auto serving = std::async(std::launch::async, [&] {
    return serve(*listener, engine, ServeLimits{std::chrono::milliseconds(1000), 16});
  });
  // Clients that send a byte every 100 ms, the start of a valid line with no end.
  constexpr int slowClients = 300;
  const std::string line = "{\"op\":\"status\"}                                 ";
  std::vector<OwnedHandle> slow;
  for (int i = 0; i < slowClients; ++i) slow.push_back(connectTo(socket()));
  const auto began = std::chrono::steady_clock::now();
  std::atomic<bool> sending{true};
  std::thread trickle([&] {
    for (std::size_t at = 0; sending && at < line.size(); ++at) {
      for (const auto& fd : slow) ::send(static_cast<int>(fd.get()), &line[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Meanwhile a client is answered at once, and one that pauses between its lines for less
  // than the time limit gets both replies.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(exchange(connectTo(socket()), "{\"op\":\"status\"}\n"), idle);
  const OwnedHandle pausing = connectTo(socket());
  const std::string request = "{\"op\":\"status\"}\n";
  ASSERT_EQ(::send(static_cast<int>(pausing.get()), request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(exchange(pausing, std::string_view(request)), idle + idle);
  const auto answeredAt = std::chrono::steady_clock::now() - began;
  if (answeredAt < 900ms) {
    for (const auto& fd : slow) EXPECT_FALSE(closedByServer(fd)) << "closed before its time";
  }

  // Every slow client is closed once its time is up, without a reply.
  EXPECT_TRUE(qox::testing::eventually(
      [&] {
        for (const auto& fd : slow) {
          if (!closedByServer(fd)) return false;
        }
        return true;
      },
      10s));
  sending = false;
  trickle.join();
  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
}

TEST_F(PipeServerTest, ALineWrittenByTwoProcessesIsRefusedItsChecks) {
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  IdleRunner engine;
  auto serving =
      std::async(std::launch::async, [&] { return serve(*listener, engine, everyRefusal()); });
  tokenElevated = [](std::intptr_t) { return true; };
  const OwnedHandle conn = connectTo(socket());
  // A child writes the start of the line, this process the rest and a line of its own.
  const pid_t child = ::fork();
  if (child == 0) {
    const char part[] = "{\"op\":\"st";
    ::_exit(::send(static_cast<int>(conn.get()), part, sizeof part - 1, MSG_NOSIGNAL) > 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(exchange(conn, "op\"}\n{\"op\":\"stop\"}\n"),
            R"({"ok":false,"running":false,"pid":0,"error":"client is not the QOX app"})"
            "\n"
            R"({"ok":true,"running":false,"pid":0,"error":""})"
            "\n");
  tokenElevated = systemTokenElevated;
  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
  EXPECT_NE(log().find(" stop refused: request written by more than one process\n"),
            std::string::npos)
      << log();
}

TEST_F(PipeServerTest, ConnectionsOverAUsersLimitAreHeldUnansweredForAWhile) {
  using namespace std::chrono_literals;
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  for (const fs::path& folder : {temp.path(), run()}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  IdleRunner engine;
  ServeLimits limits = everyRefusal();
  limits.requestDeadline = 5s;
  limits.connectionsPerUser = 1;
  limits.refusedHold = 500ms;
  limits.refusedHeldPerUser = 2;
  auto serving = std::async(std::launch::async, [&] { return serve(*listener, engine, limits); });
  // Another user's four connections: when the helper ends each.
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(1);
    const auto begun = std::chrono::steady_clock::now();
    std::vector<OwnedHandle> conns;
    for (int i = 0; i < 4; ++i) conns.push_back(connectTo(socket()));
    std::vector<pollfd> waits;
    for (const auto& conn : conns) {
      if (!conn.valid()) _exit(1);
      waits.push_back({static_cast<int>(conn.get()), POLLIN | POLLRDHUP, 0});
    }
    // Closed before the hold could have ended (closed at once), after it (held), or not within
    // 3 s (open).
    std::vector<std::string> seen(conns.size(), "open ");
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          3000ms - (std::chrono::steady_clock::now() - begun));
      if (left.count() <= 0 ||
          ::poll(waits.data(), waits.size(), static_cast<int>(left.count())) <= 0) {
        break;
      }
      const auto at = std::chrono::steady_clock::now() - begun;
      for (std::size_t i = 0; i < waits.size(); ++i) {
        if (waits[i].revents == 0) continue;
        seen[i] = at < 500ms ? "closed " : "held ";
        waits[i].fd = -1;  // seen
      }
    }
    // In no order: the threads that accept them take them at once.
    std::sort(seen.begin(), seen.end());
    std::string ends;
    for (const auto& end : seen) ends += end;
    _exit(::write(report[1], ends.data(), ends.size()) == static_cast<ssize_t>(ends.size()) ? 0
                                                                                            : 1);
  }
  ASSERT_GT(child, 0);
  ::close(report[1]);
  char ends[64] = {};
  const ssize_t n = ::read(report[0], ends, sizeof ends - 1);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(std::string(ends, n > 0 ? static_cast<std::size_t>(n) : 0), "closed held held open ")
      << "one served (and still waiting for its line), two held, one closed at once";
  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
  EXPECT_NE(log().find(" serve: S-1-22-1-65534 holds 1 connections; further ones are refused\n"),
            std::string::npos)
      << log();
}

TEST_F(PipeServerTest, NoMoreThanTheInstanceLimitAreServedAtOnce) {
  using namespace std::chrono_literals;
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  IdleRunner engine;
  // Root holds no per-user limit: only the instance limit bounds what is served.
  auto serving = std::async(std::launch::async, [&] { return serve(*listener, engine); });
  const std::string line = "{\"op\":\"status\"}\n";
  std::vector<OwnedHandle> clients;
  for (int i = 0; i < maxPipeInstances + 20; ++i) {
    clients.push_back(connectTo(socket()));
    ASSERT_TRUE(clients.back().valid());
    ASSERT_EQ(::send(static_cast<int>(clients.back().get()), line.data(), line.size(), 0),
              static_cast<ssize_t>(line.size()));
  }
  // The clients answered, each of which the helper still serves (waiting for its next line).
  std::vector<bool> answered(clients.size(), false);
  const auto count = [&] {
    int n = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      pollfd wait{static_cast<int>(clients[i].get()), POLLIN, 0};
      if (!answered[i] && ::poll(&wait, 1, 0) == 1) answered[i] = true;
      n += answered[i] ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(qox::testing::eventually([&] { return count() == maxPipeInstances; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), maxPipeInstances) << "served beyond the limit";
  // Ten served clients leave: ten of those waiting are served.
  int left = 0;
  for (std::size_t i = 0; i < clients.size() && left < 10; ++i) {
    if (!answered[i]) continue;
    clients[i].reset();
    ++left;
  }
  EXPECT_TRUE(qox::testing::eventually([&] { return count() == maxPipeInstances + 10; }));
  listener->Close();
  EXPECT_EQ(serving.get(), std::string(listenerClosed));
}

TEST_F(PipeServerTest, AClientGoneBeforeItsCheckedRequestIsServedIsRefused) {
  // The connecting process's handle is taken from the connection only when a request needs it:
  // by then the client may have ended, and its number may name another process.
  std::unique_ptr<pipeListener> listener;
  ASSERT_EQ(pipeListener::listenPipe(socket(), listener), std::nullopt);
  tokenElevated = [](std::intptr_t) { return true; };
  const pid_t child = ::fork();
  if (child == 0) {
    const OwnedHandle conn = connectTo(socket());
    const std::string line = "{\"op\":\"stop\"}\n";
    _exit(conn.valid() && ::send(static_cast<int>(conn.get()), line.data(), line.size(), 0) ==
                              static_cast<ssize_t>(line.size())
              ? 0
              : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  std::unique_ptr<pipeConn> conn;
  ASSERT_EQ(listener->Accept(conn), std::nullopt);
  ConnectionAccount account;
  ASSERT_EQ(connectionAccount(conn->handle(), account), std::nullopt);
  IdleRunner engine;
  handle(*conn, engine, everyRefusal(), &account);
  tokenElevated = systemTokenElevated;
  EXPECT_NE(log().find(" stop refused: "), std::string::npos) << log();
}

TEST_F(PipeServerTest, TheSocketGoesOnlyIntoAFolderNoOneElseCanChange) {
  std::unique_ptr<pipeListener> first;
  ASSERT_EQ(pipeListener::listenPipe(socket(), first), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(socket().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  fs::create_directory(temp.path() / "open");
  fs::permissions(temp.path() / "open", fs::perms::all);
  fs::create_directory(temp.path() / "group");
  fs::permissions(temp.path() / "group", fs::perms::owner_all | fs::perms::group_write);
  fs::create_directory_symlink(run(), temp.path() / "link");
  temp.write("files/helper.sock", "not a socket");
  const std::string at = temp.path().string();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {at + "/open/helper.sock", "pipe security: " + at +
                                     "/open must be a folder of the helper's that nobody else "
                                     "can write to"},
      {at + "/group/helper.sock", "pipe security: " + at +
                                      "/group must be a folder of the helper's that nobody "
                                      "else can write to"},
      {at + "/link/helper.sock", "pipe security: open " + at + "/link: not a directory"},
      {at + "/files/helper.sock",
       "create pipe: " + at + "/files/helper.sock exists and is not a socket"},
      {socket(), "create pipe: " + socket() + " is served by another process"},
      {at + "/" + std::string(120, 'x') + "/helper.sock", "create pipe: socket path too long"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<pipeListener> listener;
    EXPECT_EQ(pipeListener::listenPipe(c.path, listener), c.error) << c.path;
    EXPECT_EQ(listener, nullptr);
  }
  EXPECT_EQ(temp.read("files/helper.sock"), "not a socket");

  // A missing folder is made; a socket nobody serves any more is replaced.
  std::unique_ptr<pipeListener> fresh;
  ASSERT_EQ(pipeListener::listenPipe(at + "/fresh/helper.sock", fresh), std::nullopt);
  EXPECT_EQ(fs::status(temp.path() / "fresh").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  first.reset();
  const OwnedHandle stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  ASSERT_EQ(
      ::bind(static_cast<int>(stale.get()), reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  std::unique_ptr<pipeListener> again;
  EXPECT_EQ(pipeListener::listenPipe(socket(), again), std::nullopt);
}

TEST_F(PipeServerTest, ACallerWithoutIdentityStillReadsTheStatus) {
  // A packet socket is no stream connection: the identity step refuses it.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const OwnedHandle client(pair[1]);
  IdleRunner engine;
  std::thread server([&] {
    pipeConn conn(pair[0]);
    handle(conn, engine, everyRefusal());
  });
  EXPECT_EQ(exchange(client, "{\"op\":\"status\"}\n{\"op\":\"stop\"}\n"),
            idle + R"({"ok":false,"running":false,"pid":0,"error":"client is not the QOX app"})"
                   "\n");
  server.join();
  EXPECT_NE(log().find(" peer identity: not a pipe connection\n"), std::string::npos) << log();
  EXPECT_NE(log().find(" stop refused: client process unknown\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace qox::helper
