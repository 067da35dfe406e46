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
  EXPECT_EQ(holder.readLine(), "open 16") << "the rest were closed at once";
  EXPECT_LE(helper->threadCount(), threadsBefore + 16 + 2);

  const auto other = qox::testing::userWithHome();
  const std::string client =
      programCopy(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), "other-client");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(helper->exchangeThrough(client, status, other.uid, other.gid), idleStatusReply());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(helper->exchange(status), idleStatusReply());

  EXPECT_EQ(occurrences(helper->helperLog(),
                        " serve: S-1-22-1-65534 holds 16 connections; "
                        "further ones are closed at once\n"),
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

TEST_F(HelperAttackTest, RefusalsAreLoggedOncePerConnectionAndTheLogStaysBounded) {
  // A program at a path of more than 3,700 bytes.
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
  for (int i = 0; i < 1000; ++i) {
    flood += "{\"op\":\"stop\"}\n";
    refused += notTheAppReply();
  }
  const auto other = qox::testing::userWithHome();
  const std::size_t before = helper->helperLog().size();
  EXPECT_EQ(helper->exchangeThrough(program.string(), flood, other.uid, other.gid), refused);
  ASSERT_TRUE(
      eventually([&] { return helper->helperLog().find(" more refused") != std::string::npos; }));
  const std::string added = helper->helperLog().substr(before);
  EXPECT_EQ(occurrences(added, "\n"), 2u) << added;
  EXPECT_NE(
      added.find(" stop refused: image \"" + program.string().substr(0, 256) + "\"... is not "),
      std::string::npos)
      << added;
  EXPECT_NE(added.find(" 999 more refused requests on the same connection\n"), std::string::npos);
  EXPECT_LT(added.size(), 1024u);

  // Grown past 5 MiB (here from outside), it is emptied before the next line.
  const fs::path log = helper->state() / "logs" / "helper.log";
  {
    std::ofstream grow(log, std::ios::app | std::ios::binary);
    grow << std::string(5 * 1024 * 1024 + 1, 'x');
  }
  EXPECT_EQ(helper->exchangeThrough(
                programCopy(::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT), "other-client"),
                "{\"op\":\"stop\"}\n", other.uid, other.gid),
            notTheAppReply());
  ASSERT_TRUE(eventually([&] { return fs::file_size(log) < 4096; })) << fs::file_size(log);
  EXPECT_NE(helper->helperLog().find(" stop refused: image "), std::string::npos);
}

TEST_F(HelperAttackTest, ManyStartsAtOnceLeaveTheResidentMemoryWhereItWas) {
#if defined(__SANITIZE_ADDRESS__)  // g++
  GTEST_SKIP() << "the address sanitizer holds freed memory in its quarantine";
#elif defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer holds freed memory in its quarantine";
#endif
#endif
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
