// The real qox-helper program under local users who try to take it down or past its checks:
// idle connections, a connection handed to another process, floods of refusals, many starts at
// once, and folders swapped for links while the helper opens a configuration.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/helper/helper_harness.h"
#include "tests/helper/helper_replies.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qox::testing::eventually;
using qox::testing::HelperHarness;
using qox::testing::ProfileFolder;

const std::string status = "{\"op\":\"status\"}\n";
constexpr uid_t nobody = 65534;

std::string unescapedStartLine(const std::string& path) {
  return R"({"op":"start","config_path":")" + path +
         R"(","selected":"qox"})"
         "\n";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

constexpr bool addressSanitized() {
#if defined(__SANITIZE_ADDRESS__)  // g++
  return true;
#elif defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class HelperAttackTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Other users must reach the client programs and the socket below it.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    helper = std::make_unique<HelperHarness>(
        temp.path(), qox::testing::HelperPrograms{::qox::testing::inBuild(QOX_HELPER_PROGRAM),
                                                  ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
                                                  ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)});
    ASSERT_TRUE(helper->start()) << helper->standardError();
  }

  // A helper of its own, started, in a subfolder: for cases that each log a refusal of the
  // same user, which the helper writes at most once a second.
  std::unique_ptr<HelperHarness> ownHelper(const std::string& name) {
    const fs::path folder = temp.path() / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto own = std::make_unique<HelperHarness>(
        folder, qox::testing::HelperPrograms{::qox::testing::inBuild(QOX_HELPER_PROGRAM),
                                             ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
                                             ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)});
    EXPECT_TRUE(own->start()) << own->standardError();
    return own;
  }

  // A copy of a test program that every user may run.
  std::string programCopy(const std::string& from, const std::string& name) {
    const fs::path to = temp.path() / name;
    if (!fs::exists(to)) fs::copy_file(from, to);
    return to.string();
  }

  std::unique_ptr<HelperHarness> helper;
};

TEST_F(HelperAttackTest, OneUsersIdleConnectionsNeitherBlockAnotherUserNorAddThreads) {
  const long threadsBefore = helper->threadCount();
  auto holder = helper->startClient(
      programCopy(::qox::testing::inBuild(QOX_TEST_IDLE_CLIENTS), "idle-clients"),
      {helper->socket(), "1000"}, nobody, nobody);
  ASSERT_TRUE(holder.started());
  // 16 served; the rest held unanswered (and so not made again at once), without a thread.
  EXPECT_EQ(holder.readLine(), "open 1000");
  EXPECT_LE(helper->threadCount(), threadsBefore + 16 + 3);
  // Two threads wait for the next client, started ahead of it: none has to be started for it.
  EXPECT_TRUE(eventually([&] { return helper->threadsInAccept() >= 2; }, 5s))
      << helper->threadsInAccept() << " threads in accept";

  const auto other = qox::testing::userWithHome();
  const std::string client =
      programCopy(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), "other-client");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(helper->exchangeThrough(client, status, other.uid, other.gid), idleStatusReply());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(helper->exchange(status), idleStatusReply());

  EXPECT_EQ(occurrences(helper->helperLog(),
                        " serve: S-1-22-1-65534 holds 16 connections; further ones are refused\n"),
            1u)
      << helper->helperLog();
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(HelperAttackTest, AConnectionHandedToAnotherProcessIsJudgedByTheProcessThatWrites) {
  // The connecting process becomes the installed app; its child, another program, writes.
  const auto other = qox::testing::userWithHome();
  const std::string caller =
      programCopy(::qox::testing::inBuild(QOX_TEST_EXEC_CALLER), "exec-caller");
  const std::string app = (helper->root() / "QOX").string();
  auto attack = helper->startClient(caller, {helper->socket(), app, "{\"op\":\"stop\"}"}, other.uid,
                                    other.gid);
  ASSERT_TRUE(attack.started());
  EXPECT_EQ(attack.readLine() + "\n", notTheAppReply());
  attack.finish();
  EXPECT_NE(
      helper->helperLog().find(" stop refused: image \"" + caller + "\" is not \"" + app + "\"\n"),
      std::string::npos)
      << helper->helperLog();
}

TEST_F(HelperAttackTest, ACallerInNamespacesOfItsOwnCannotNameTheAppAsTheWriter) {
  // Inside a user and pid namespace of its own an ordinary user may name any process of that
  // pid namespace as the writer of a message: here the app it started.
  const std::string caller =
      programCopy(::qox::testing::inBuild(QOX_TEST_NAMESPACE_CALLER), "namespace-caller");
  for (const std::string where : {"inside", "outside"}) {
    SCOPED_TRACE(where);  // where the connection is made
    const auto own = ownHelper(where);
    const std::string app = (own->root() / "QOX").string();
    auto attack =
        own->startClient(caller, {own->socket(), app, "{\"op\":\"stop\"}", where}, nobody, nobody);
    ASSERT_TRUE(attack.started());
    const std::string sent = attack.readLine();
    if (sent.rfind("namespaces: ", 0) == 0) {
      GTEST_SKIP() << "this system does not let an ordinary user make a user namespace: " << sent;
    }
    ASSERT_EQ(sent, "sent");
    EXPECT_EQ(attack.readLine() + "\n", notTheAppReply());
    attack.finish();
    const std::string log = own->helperLog();
    EXPECT_NE(log.find(" stop refused: process "), std::string::npos) << log;
    EXPECT_NE(log.find(" runs in another user namespace\n"), std::string::npos) << log;
  }
}

TEST_F(HelperAttackTest, ARequestThatAnotherProcessEndsIsRefused) {
  // The connecting process writes a request without its line feed and becomes the app; a child
  // holding the connection ends the request by shutting down the writing half.
  const auto other = qox::testing::userWithHome();
  const std::string caller =
      programCopy(::qox::testing::inBuild(QOX_TEST_EXEC_CALLER), "exec-caller");
  const std::string app = (helper->root() / "QOX").string();
  auto attack = helper->startClient(
      caller, {helper->socket(), app, "{\"op\":\"stop\"}", "unfinished"}, other.uid, other.gid);
  ASSERT_TRUE(attack.started());
  EXPECT_EQ(attack.readLine() + "\n", notTheAppReply());
  attack.finish();
  EXPECT_NE(helper->helperLog().find(" stop refused: request not ended by a line feed\n"),
            std::string::npos)
      << helper->helperLog();
  // Status is open to every caller, however its line ends.
  EXPECT_EQ(helper->exchange("{\"op\":\"status\"}"), idleStatusReply());
}

TEST_F(HelperAttackTest, OneUsersTunnelIsNotAnotherUsersToEnd) {
  // Root (an elevated caller) starts the engine; another user runs the app itself.
  const ProfileFolder profile;
  const std::string started = helper->exchange(unescapedStartLine(
      profile.write("config.json",
                    R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"direct"}]})")));
  const auto pidAt = started.find("\"pid\":");
  ASSERT_NE(started.find("\"running\":true"), std::string::npos) << started;
  const std::string pid = started.substr(pidAt + 6, started.find(',', pidAt) - pidAt - 6);
  const auto other = qox::testing::userWithHome();
  const std::string app = (helper->root() / "QOX").string();
  const std::string refused =
      R"({"ok":false,"running":false,"pid":0,"error":"the tunnel belongs to another user"})"
      "\n";
  EXPECT_EQ(
      helper->exchangeThrough(app,
                              "{\"op\":\"stop\"}\n{\"op\":\"forget\"}\n" +
                                  unescapedStartLine((profile.path() / "config.json").string()),
                              other.uid, other.gid),
      refused + refused + R"({"ok":false,"running":true,"pid":)" + pid +
          R"(,"error":"the tunnel belongs to another user"})"
          "\n");
  EXPECT_NE(helper->exchangeThrough(app, status, other.uid, other.gid).find("\"running\":true"),
            std::string::npos)
      << "the status is open to all";
  EXPECT_EQ(helper->exchange("{\"op\":\"stop\"}\n"),
            R"({"ok":true,"running":false,"pid":0,"error":""})"
            "\n");
  EXPECT_EQ(helper->exchangeThrough(app, "{\"op\":\"stop\"}\n", other.uid, other.gid),
            R"({"ok":true,"running":false,"pid":0,"error":""})"
            "\n")
      << "with no engine running there is nothing of anyone's to end";
}

TEST_F(HelperAttackTest, SubordinateUidsHoldNoMoreConnectionsThanOneUser) {
  // Twenty uids of one user, as /etc/subuid hands them out, each trying 16 connections.
  const std::string holders =
      programCopy(::qox::testing::inBuild(QOX_TEST_IDLE_CLIENTS), "idle-clients");
  const std::string client =
      programCopy(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), "other-client");
  // From the user namespace that maps them, and set directly (which only root can): uids
  // without an account count as one user.
  for (const std::string mode : {"namespace", "direct"}) {
    SCOPED_TRACE(mode);
    // Both log for the same user, at most once a second.
    const auto own = ownHelper(mode);
    const long threadsBefore = own->threadCount();
    auto holder = own->startClient(holders, {own->socket(), "16", "20", "200000", mode});
    ASSERT_TRUE(holder.started());
    // Every connection stays open: served, or refused and held unanswered.
    EXPECT_EQ(holder.readLine(), "open 320");
    EXPECT_LE(own->threadCount(), threadsBefore + 16 + 3);
    EXPECT_TRUE(eventually([&] { return own->threadsInAccept() >= 2; }, 5s))
        << own->threadsInAccept() << " threads in accept";
    const auto other = qox::testing::userWithHome();
    EXPECT_EQ(own->exchangeThrough(client, status, other.uid, other.gid), idleStatusReply());
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_NE(own->helperLog().find(" serve: users without an account hold 16 connections; "
                                    "further ones are refused\n"),
              std::string::npos)
        << own->helperLog();
  }
}

TEST_F(HelperAttackTest, AFloodOfRefusalsWritesALineASecondAndKeepsTheHistory) {
  // A program at a path of more than 3,700 bytes, run by several processes at once.
  fs::path folder = temp.path();
  for (int i = 0; i < 15; ++i) folder /= std::string(250, static_cast<char>('a' + i));
  fs::create_directories(folder);
  for (fs::path up = folder; up != temp.path(); up = up.parent_path()) {
    fs::permissions(up, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  }
  const fs::path program = folder / "client";
  fs::copy_file(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), program);
  ASSERT_GT(program.string().size(), 3700u);

  std::string flood;
  std::string refused;
  for (int i = 0; i < 100; ++i) {
    flood += "{\"op\":\"stop\"}\n";
    refused += notTheAppReply();
  }
  const auto other = qox::testing::userWithHome();
  const std::size_t before = helper->helperLog().size();
  const auto begun = std::chrono::steady_clock::now();
  std::atomic<int> connections{0};
  std::vector<std::thread> floods;
  for (int i = 0; i < 8; ++i) {
    floods.emplace_back([&] {
      while (std::chrono::steady_clock::now() - begun < 1500ms) {
        EXPECT_EQ(helper->exchangeThrough(program.string(), flood, other.uid, other.gid), refused);
        ++connections;
      }
    });
  }
  for (auto& thread : floods) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const std::string log = helper->helperLog();
  const std::string added = log.substr(before);
  // At most one line for the user in each second (a count of the others comes with the next).
  EXPECT_LE(static_cast<double>(occurrences(added, "\n")), seconds + 2)
      << connections << " connections in " << seconds << " s:\n"
      << added;
  EXPECT_NE(
      added.find(" stop refused: image \"" + program.string().substr(0, 256) + "\"... is not "),
      std::string::npos)
      << added;
  EXPECT_LT(added.size(), 4096u);
  EXPECT_NE(log.find(" qox-helper listening on "), std::string::npos);
}

TEST_F(HelperAttackTest, AFullLogBecomesThePreviousOneAndForgetRemovesBoth) {
  const fs::path log = helper->state() / "logs" / "helper.log";
  const fs::path previous = helper->state() / "logs" / "helper.log.1";
  // Grown past 5 MiB (here from outside), it is renamed before the next line.
  const auto grow = [&] {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << std::string(5 * 1024 * 1024 + 1, 'x');
  };
  const std::string client =
      programCopy(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), "other-client");
  const auto other = qox::testing::userWithHome();
  // Two users, so that neither line waits for the other's second to pass.
  const qox::testing::UserIds users[] = {other, {nobody, nobody}};
  for (const auto& user : users) {
    grow();
    EXPECT_EQ(helper->exchangeThrough(client, "{\"op\":\"stop\"}\n", user.uid, user.gid),
              notTheAppReply());
    ASSERT_TRUE(eventually([&] { return fs::file_size(log) < 4096; })) << fs::file_size(log);
    EXPECT_NE(helper->helperLog().find(" stop refused: image "), std::string::npos);
    EXPECT_GT(fs::file_size(previous), 5u * 1024 * 1024);
  }
  const std::string older = qox::testing::readFile(previous);
  EXPECT_EQ(older.find(" qox-helper listening on "), std::string::npos) << "one previous log only";
  EXPECT_NE(older.find(" stop refused: image "), std::string::npos);

  EXPECT_EQ(helper->exchange("{\"op\":\"forget\"}\n"),
            R"({"ok":true,"running":false,"pid":0,"error":""})"
            "\n");
  EXPECT_FALSE(fs::exists(previous));
  EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(HelperAttackTest, ManyStartsAtOnceLeaveTheResidentMemoryWhereItWas) {
  if (addressSanitized()) {
    GTEST_SKIP() << "the address sanitizer holds freed memory in its quarantine";
  }
  // Root is admitted as an elevated caller; a refused configuration is read and checked on
  // every start, and nothing runs.
  const ProfileFolder profile;
  const std::string line = unescapedStartLine(profile.write("config.json", R"({"ntp":{}})"));
  ASSERT_NE(helper->exchange(line).find("config rejected: ntp is not allowed"), std::string::npos);
  const long idleKiB = helper->residentKiB();
  ASSERT_GT(idleKiB, 0);
  constexpr int clients = 200;
  for (int round = 0; round < 3; ++round) {
    std::latch ready(clients);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        if (helper->exchange(line).find("config rejected") != std::string::npos) ++answered;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, clients);
  }
  EXPECT_LE(helper->residentKiB(), 2 * idleKiB) << idleKiB << " KiB before";
}

TEST_F(HelperAttackTest, LargeStartsFromManyClientsGiveTheirMemoryBack) {
  if (addressSanitized()) {
    GTEST_SKIP() << "the address sanitizer holds freed memory in its quarantine";
  }
  // A configuration of 512 KiB that is read and checked to its end, then refused for its last
  // outbound; each client's start is served by a thread of its own.
  std::string outbounds;
  for (int i = 0; outbounds.size() < 512 * 1024; ++i) {
    outbounds += R"({"type":"direct","tag":"node-)" + std::to_string(i) + R"("},)";
  }
  const ProfileFolder profile;
  const std::string line = unescapedStartLine(profile.write(
      "config.json", R"({"outbounds":[)" + outbounds + R"({"type":"tor","tag":"last"}]})"));
  ASSERT_NE(helper->exchange(line).find("config rejected"), std::string::npos);
  const long idleKiB = helper->residentKiB();
  constexpr int clients = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      if (helper->exchange(line).find("config rejected") != std::string::npos) ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, clients);
  EXPECT_LE(helper->residentKiB(), idleKiB + 4096) << idleKiB << " KiB before";
}

TEST_F(HelperAttackTest, AFolderSwappedForALinkNeverLeadsAnOpenOutsideTheProfile) {
  const ProfileFolder profile;
  const fs::path inside = profile.path() / "dir";
  const fs::path aside = profile.path() / "real";
  const fs::path outside = temp.path() / "outside";
  profile.write("dir/config.json", R"({"ntp":{}})");
  temp.write("outside/config.json", R"({"ntp":{}})");

  // Every open of the outside folder or its file is counted.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
  ASSERT_GE(::inotify_add_watch(watch, (outside / "config.json").c_str(), IN_OPEN | IN_ACCESS), 0);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!done) {
      fs::rename(inside, aside, ignored);
      fs::create_directory_symlink(outside, inside, ignored);
      std::this_thread::yield();
      fs::remove(inside, ignored);
      fs::rename(aside, inside, ignored);
    }
  });
  const std::string line = unescapedStartLine((inside / "config.json").string());
  std::atomic<int> read{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> askers;
  // At least 1.5 s of starts, and on a loaded machine on until both outcomes have come (at most
  // 15 s).
  const auto begun = std::chrono::steady_clock::now();
  const auto goOn = [&] {
    const auto spent = std::chrono::steady_clock::now() - begun;
    return spent < 1500ms || (spent < 15s && (read == 0 || refused == 0));
  };
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      while (goOn()) {
        const std::string reply = helper->exchange(line);
        if (reply.find("config rejected") != std::string::npos) {
          ++read;
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& asker : askers) asker.join();
  done = true;
  swapper.join();

  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_LE(n, 0) << "the outside folder or file was opened";
  ::close(watch);
  EXPECT_GT(read, 0) << "some starts found the real folder";
  EXPECT_GT(refused, 0) << "and some the link";
}

}  // namespace
}  // namespace qox::helper
