// The Linux instance lock and hand-over: a real lock file, a real local socket between the
// first instance's server and a later start's blocking client (on its own thread, as in the
// second process).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "runner/handover_server.h"
#include "runner/instance_check.h"
#include "runner/instance_lock.h"
#include "runner/running_instance.h"
#include "runner/runtime_folder.h"
#include "runner/second_start.h"
#include "runner/user_sid.h"
#include "tests/support/event_loop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qox::runner {
namespace {

using std::chrono::milliseconds;
using testing::runUntil;

// Keeps what HandoverServer passes on and answers each link with accept. The server's calls arrive
// on the thread that runs the test's event loop, the same one that reads these fields, so they
// need no lock.
class RecordingWindow final : public PrimaryWindow {
 public:
  bool accept = true;
  std::vector<QByteArray> records;
  int forwards = 0;

  bool create(const QString&, QPoint, QSize, std::optional<QString>) override { return true; }
  // The record is kept before the answer is given, so a test can also look at the bytes of a
  // refused link.
  bool onLinkCopyData(const QByteArray& record) override {
    records.push_back(record);
    return accept;
  }
  void bringForward() override { ++forwards; }
};

class RuntimeFolderTest : public testing::TempDirTest {
 protected:
  // The mode is set by chmod because the one from create_directory depends on the umask, and a
  // folder that group or others may enter makes both the lock and the hand-over refuse it.
  void SetUp() override {
    _folder = temp.path() / "run";
    std::filesystem::create_directory(_folder);
    ::chmod(_folder.c_str(), 0700);
    _runtimeDir.emplace("XDG_RUNTIME_DIR", _folder);
    _lockName = InstanceLockName(*ReadUserSid());
  }
  // The process's own value comes back, also where a test set another.
  void TearDown() override { _runtimeDir.reset(); }

  // The server listens on this path, while the client is given just the lock name. They meet only
  // if both build the same path from the runtime folder, that name and the suffix.
  QString socketPath() const {
    return QString::fromStdString(
        InstanceFilePath(_folder.string(), _lockName, kHandoverSocketSuffix));
  }

  // A later start's exchange, run on its own thread while this thread serves.
  template <typename Work>
  auto asSecondStart(Work work) {
    using Result = decltype(work(std::declval<RunningInstance&>()));
    // The instance is made inside the task, so it is created, used and destroyed on the one thread
    // that blocks on it.
    std::packaged_task<Result()> task([this, work] {
      const std::unique_ptr<RunningInstance> instance = MakeRunningInstance(_lockName);
      return work(*instance);
    });
    std::future<Result> result = task.get_future();
    std::thread thread(std::move(task));
    // Polls with a zero wait while the event loop keeps turning. Blocking on the future here would
    // stop the server, which lives on this thread, and the client would run into its timeout.
    const bool done = runUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Joined also after a failed wait, since destroying a joinable std::thread ends the whole
    // program. The join then lasts until the client gives up by itself.
    thread.join();
    EXPECT_TRUE(done);
    return result.get();
  }

  std::filesystem::path _folder;
  std::u16string _lockName;
  std::optional<testing::ScopedEnv> _runtimeDir;
};

// On Linux the SID is built from the user id: 1000 gives "S-1-22-1-1000".
TEST_F(RuntimeFolderTest, OneStartHoldsTheLockUntilItLetsGo) {
  EXPECT_EQ(QString::fromStdU16String(*ReadUserSid()).toStdString(),
            "S-1-22-1-" + std::to_string(::getuid()));
  InstanceLock first;
  InstanceLock second;
  EXPECT_EQ(first.take(_lockName, {}), std::optional<bool>(true));
  // Both objects live in one process and must still exclude each other. A classic fcntl record
  // lock belongs to the process and would let the second one through.
  EXPECT_EQ(second.take(_lockName, {}), std::optional<bool>(false));
  // Asking again must give the same answer, and the failed tries must not keep the second object
  // from taking the lock once the first has let go.
  EXPECT_EQ(second.take(_lockName, {}), std::optional<bool>(false));
  first.close();
  EXPECT_EQ(second.take(_lockName, {}), std::optional<bool>(true));
  struct stat info {};
  ASSERT_EQ(::stat(InstanceFilePath(_folder.string(), _lockName, kLockFileSuffix).c_str(), &info),
            0);
  // The mask leaves the nine permission bits: read and write for the owner, nothing for anyone
  // else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each case spoils one property of a good folder. The lock must then give no answer rather than
// false, since false would claim that another instance is running, and the client must not find an
// instance there either.
TEST_F(RuntimeFolderTest, RefusesARuntimeFolderOthersCouldReach) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"open to others", [&] { ::chmod(_folder.c_str(), 0755); }},
      {"group may enter", [&] { ::chmod(_folder.c_str(), 0710); }},
      {"missing", [&] { ::setenv("XDG_RUNTIME_DIR", (_folder / "gone").c_str(), 1); }},
      {"relative", [&] { ::setenv("XDG_RUNTIME_DIR", "run", 1); }},
      {"unset", [&] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"another user's",
       [&] {
         // Only root can hand a folder to someone else; a user's own run checks the rest.
         if (::geteuid() == 0) {
           // The mode stays 0700 and the group is left alone by -1, so the owner is the one thing
           // wrong. An ASSERT in a lambda leaves just the lambda, so the checks after arrange()
           // still run.
           ASSERT_EQ(::chown(_folder.c_str(), 4242, static_cast<gid_t>(-1)), 0);
         } else {
           ::chmod(_folder.c_str(), 0750);
         }
       }},
      {"a file",
       [&] {
         // Own file, mode 0700: what is wrong here is that it is not a folder.
         const std::filesystem::path file = temp.write("plain", "x");
         ::chmod(file.c_str(), 0700);
         ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(_folder.c_str(), 0700);
    // Undoes the chown of the "another user's" case; with the mode and the variable also set back,
    // every case starts from a good folder.
    ASSERT_EQ(::chown(_folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ::setenv("XDG_RUNTIME_DIR", _folder.c_str(), 1);
    c.arrange();
    InstanceLock lock;
    EXPECT_EQ(lock.take(_lockName, {}), std::nullopt);
    EXPECT_FALSE(MakeRunningInstance(_lockName)->find());
  }
}

// Runs the whole exchange of a later start against a live server. The sleep callback does nothing,
// so retries cost no time.
TEST_F(RuntimeFolderTest, HandsTheLinkToTheWindowAndBringsItForward) {
  RecordingWindow window;
  HandoverServer server(window);
  ASSERT_TRUE(server.listen(socketPath()));
  struct stat info {};
  ASSERT_EQ(::stat(socketPath().toUtf8().constData(), &info), 0);
  // No bit for group or others may be set; the owner's bits are left out of the check.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  struct Case {
    const char* name;
    bool accept;
    std::optional<std::string> link;
    std::optional<InstanceMessage> box;
  };
  const Case cases[] = {
      {"taken", true, "qox://import/key", std::nullopt},
      {"refused", false, "QOX://Import/Key", InstanceMessage::NotTaken},
      {"no link", true, std::nullopt, std::nullopt},
      {"8191 bytes", true, std::string(8191, 'q'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.accept = c.accept;
    window.records.clear();
    window.forwards = 0;
    const auto box = asSecondStart([link = c.link](RunningInstance& instance) {
      return RunSecondStart(link, instance,
                            SecondStartTimings(3, milliseconds(1), milliseconds(5000)),
                            [](milliseconds) {});
    });
    EXPECT_EQ(box, c.box);
    // The window comes forward once in each case, also when the link was refused or there was
    // none.
    EXPECT_EQ(window.forwards, 1);
    if (c.link) {
      ASSERT_EQ(window.records.size(), 1u);
      // The link arrives unchanged with one NUL behind it: 8191 bytes become a record of 8192, the
      // largest that is taken.
      EXPECT_EQ(window.records[0], QByteArray(c.link->data(), c.link->size()) + '\0');
    } else {
      EXPECT_TRUE(window.records.empty());
    }
  }
}

// The window would accept anything here, so NotTaken has to come from the server. The smallest
// size sends 8192 bytes and a NUL, 8193 in all, one above the limit.
TEST_F(RuntimeFolderTest, RefusesALinkRecordAboveTheLimitUnread) {
  RecordingWindow window;
  HandoverServer server(window);
  ASSERT_TRUE(server.listen(socketPath()));
  for (const std::size_t size : {std::size_t{8192}, std::size_t{8193}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    const HandoverOutcome outcome = asSecondStart([size](RunningInstance& instance) {
      // The steps are called one by one instead of through RunSecondStart, so the outcome of
      // sendLink itself can be checked.
      EXPECT_TRUE(instance.find());
      const HandoverOutcome sent =
          instance.sendLink(std::string(size, 'q') + '\0', milliseconds(5000));
      // The same connection still serves: the window comes forward after the refusal.
      instance.bringForward(milliseconds(5000));
      return sent;
    });
    EXPECT_EQ(outcome, HandoverOutcome::NotTaken);
  }
  EXPECT_TRUE(window.records.empty());
  EXPECT_EQ(window.forwards, 3);
}

TEST_F(RuntimeFolderTest, ReplacesASocketLeftByAnEarlierRun) {
  {
    // A plain file is enough to play the leftover, because binding a local socket fails on any
    // path that already exists. The block closes it before the server listens.
    QFile stale(socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  RecordingWindow window;
  HandoverServer server(window);
  ASSERT_TRUE(server.listen(socketPath()));
  // A full hand-over shows that the path now leads to the new server.
  EXPECT_EQ(asSecondStart([](RunningInstance& instance) {
              return RunSecondStart(std::string("qox://a"), instance,
                                    SecondStartTimings(1, milliseconds(1), milliseconds(5000)),
                                    [](milliseconds) {});
            }),
            std::nullopt);
  EXPECT_EQ(window.records.size(), 1u);
}

TEST_F(RuntimeFolderTest, AWindowThatDoesNotAnswerIsNotResponding) {
  // A listener that takes the connection and never answers, and one that hangs up at once.
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hangs up" : "silent");
    // Clears the path so that the second round can listen on the name the first one used.
    QLocalServer::removeServer(socketPath());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath()));
    std::vector<QLocalSocket*> held;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
      while (QLocalSocket* socket = silent.nextPendingConnection()) {
        // The silent round keeps the connection open, so the client has to run out its 30 ms; the
        // other ends it at once. Both must give the same outcome.
        if (hangUp) socket->abort();
        held.push_back(socket);
      }
    });
    const HandoverOutcome outcome = asSecondStart([](RunningInstance& instance) {
      EXPECT_TRUE(instance.find());
      const HandoverOutcome sent = instance.sendLink("qox://a\0", milliseconds(30));
      instance.bringForward(milliseconds(30));
      return sent;
    });
    EXPECT_EQ(outcome, HandoverOutcome::NotResponding);
  }
}

// Nothing listens on the path, so every try fails. The pauses are recorded instead of slept: a
// count of 4 gives four of them, and then the box about another session.
TEST_F(RuntimeFolderTest, NoListenerIsNotFound) {
  EXPECT_EQ(asSecondStart([](RunningInstance& instance) {
              std::vector<milliseconds> sleeps;
              const auto box =
                  RunSecondStart(std::string("qox://a"), instance,
                                 SecondStartTimings(4, milliseconds(1), milliseconds(5000)),
                                 [&](milliseconds d) { sleeps.push_back(d); });
              EXPECT_EQ(sleeps.size(), 4u);
              return box;
            }),
            InstanceMessage::OtherSession);
}

}  // namespace
}  // namespace qox::runner
