// Real QOX processes on the offscreen platform, each test with a private runtime folder and
// home: a second start meeting the first, a start that cannot take the lock, and the installed
// program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"

namespace qox::runner {
namespace {

using testing::runUntil;

// Just the English half, looked up as a part of the error output, where the Russian half comes
// before it.
const char kNotTakenEnglish[] =
    "QOX did not take the link: too many links waiting, or the link is too long. Open it again "
    "from the QOX window.";
// The whole output of a failed start: the caption and a colon, then both halves with an empty line
// between them.
const char kFailureText[] =
    "QOX: QOX не может убедиться, что запущен в одном экземпляре, и не запустится: the instance "
    "lock could not be taken.\n\nQOX cannot confirm it is the only instance and will not start: "
    "the instance lock could not be taken.";

// Starts real programs in one shared private environment and keeps them until the test ends, so a
// first instance can go on running while later starts come and go.
class QoxProcessTest : public testing::TempDirTest {
 protected:
  // The private runtime folder keeps the test apart from a QOX the user may have open, whose lock
  // would otherwise make the first start here a second one. The XDG folders are set as well as
  // HOME, because inherited values would take precedence over the defaults below HOME.
  void SetUp() override {
    _run = temp.path() / "run";
    std::filesystem::create_directories(_run);
    ::chmod(_run.c_str(), 0700);
    const std::filesystem::path home = temp.path() / "home";
    std::filesystem::create_directories(home);
    _environment = QProcessEnvironment::systemEnvironment();
    _environment.insert("QT_QPA_PLATFORM", "offscreen");
    _environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(_run.string()));
    _environment.insert("HOME", QString::fromStdString(home.string()));
    _environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
    _environment.insert("XDG_DATA_HOME", QString::fromStdString((home / ".local/share").string()));
    _environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / ".cache").string()));
  }

  // A first instance is still running when its test is over, so it is killed and waited for.
  void TearDown() override {
    for (auto& process : _processes) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  QProcess& start(const QString& program, const QStringList& arguments) {
    // Held by pointer so that the returned reference stays valid while the vector grows: the first
    // instance's reference is used after many more starts.
    _processes.push_back(std::make_unique<QProcess>());
    QProcess& process = *_processes.back();
    process.setProcessEnvironment(_environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
    return process;
  }

  // The first instance is up once its hand-over socket answers.
  bool waitForFirstInstance(QProcess& first) {
    // Spelled out by hand, so it must follow the lock name and the socket suffix: user id 1000
    // gives "app.qox.desktop.S-1-22-1-1000.handover".
    const QString socket = QString::fromStdString(
        (_run / ("app.qox.desktop.S-1-22-1-" + std::to_string(::getuid()) + ".handover")).string());
    return runUntil(
               [&] {
                 // A program that has died ends the wait at once instead of using up the 60
                 // seconds; the state check after the wait then turns this into false.
                 if (first.state() != QProcess::Running) return true;
                 QLocalSocket probe;
                 probe.connectToServer(socket);
                 return probe.waitForConnected(50);
               },
               std::chrono::seconds(60)) &&
           first.state() == QProcess::Running;
  }

  struct Ended {
    int code;
    std::string errors;
  };
  // The error output is read after the program has ended, so it is complete. The exit code has a
  // meaning only after a normal exit, which is why that is checked first.
  Ended runToEnd(const QString& program, const QStringList& arguments) {
    QProcess& process = start(program, arguments);
    EXPECT_TRUE(runUntil([&] { return process.state() == QProcess::NotRunning; },
                         std::chrono::seconds(60)));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardError().toStdString()};
  }

  std::filesystem::path _run;
  QProcessEnvironment _environment;
  std::vector<std::unique_ptr<QProcess>> _processes;
};

TEST_F(QoxProcessTest, ASecondStartMeetsTheFirstAndEnds) {
  QProcess& first = start(::qox::testing::inBuild(QOX_PROGRAM), {});
  ASSERT_TRUE(waitForFirstInstance(first)) << first.readAllStandardError().toStdString();

  struct Case {
    const char* name;
    QStringList arguments;
    bool notTakenBox;
  };
  // A link of n bytes in all (8191 with its NUL is the most the running window takes).
  const auto linkOf = [](int bytes) {
    const QString head = "qox://import/";
    // The count includes the NUL: linkOf(8192) is 13 characters of head and 8178 of filler, 8191
    // in all, which just fits. linkOf(8193) has 8192 and is refused.
    return head + QString(bytes - 1 - head.size(), 'a');
  };
  const Case cases[] = {
      {"a link", {"qox://import/abc"}, false},
      {"a link in capitals", {"QOX://IMPORT/ABC"}, false},
      {"the longest link", {linkOf(8192)}, false},
      {"a link one byte too long", {linkOf(8193)}, true},
      {"two arguments", {"qox://import/abc", "qox://import/def"}, false},
      {"a drive path", {"C:\\Users\\me\\file.txt"}, false},
      {"no argument", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended second = runToEnd(::qox::testing::inBuild(QOX_PROGRAM), c.arguments);
    // Meeting a running instance is a normal end, even when the link was refused; a start that
    // cannot take the lock ends with 1.
    EXPECT_EQ(second.code, 0);
    if (c.notTakenBox) {
      EXPECT_NE(second.errors.find(kNotTakenEnglish), std::string::npos) << second.errors;
    } else {
      // Box texts begin with this caption, so its absence means that no box was shown. Two
      // arguments and a drive path are not links and pass quietly, like a start without arguments.
      EXPECT_EQ(second.errors.find("QOX: "), std::string::npos) << second.errors;
    }
    EXPECT_EQ(first.state(), QProcess::Running);
  }
}

TEST_F(QoxProcessTest, ARuntimeFolderOthersCanReachStopsTheStart) {
  ::chmod(_run.c_str(), 0755);
  const Ended failed = runToEnd(::qox::testing::inBuild(QOX_PROGRAM), {"qox://import/abc"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.errors.find(kFailureText), std::string::npos) << failed.errors;
  // The refusal must come before anything is written: neither a lock file nor a socket may be
  // left.
  EXPECT_TRUE(std::filesystem::is_empty(_run));
}

TEST_F(QoxProcessTest, InstallsTheProgramLayoutThatStarts) {
  // The space in the folder name is needed to test the quotes around the program path in the
  // desktop entry.
  const std::filesystem::path prefix = temp.path() / "opt qox";
  const Ended install =
      runToEnd(CMAKE_COMMAND, {"--install", ::qox::testing::inBuild(""), "--prefix",
                               QString::fromStdString(prefix.string())});
  // Everything below reads the installed files, so a failed install ends the test here.
  ASSERT_EQ(install.code, 0) << install.errors;

  for (const char* file : {"QOX", "data/libapp.so", "helper/qox-helper"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file));
  }
  EXPECT_EQ(
      std::filesystem::status(prefix / "QOX").permissions() & std::filesystem::perms::owner_exec,
      std::filesystem::perms::owner_exec);

  QFile desktop(QString::fromStdString((prefix / "share/applications/QOX.desktop").string()));
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(desktop.readAll()).split('\n');
  EXPECT_TRUE(lines.contains("[Desktop Entry]"));
  EXPECT_TRUE(lines.contains("Type=Application"));
  EXPECT_TRUE(lines.contains("Name=QOX"));
  // The whole line has to match: the path in quotes because of its space, then %u, which the
  // desktop replaces with the one link being opened.
  EXPECT_TRUE(lines.contains(QString("Exec=\"%1\" %u").arg((prefix / "QOX").c_str())))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("MimeType=x-scheme-handler/qox;"));

  // The installed program finds its app library through its own run path, not the build's.
  QProcess& installed = start(QString::fromStdString((prefix / "QOX").string()), {});
  // Once the socket answers, the program is far enough along for its mappings to be read.
  ASSERT_TRUE(waitForFirstInstance(installed)) << installed.readAllStandardError().toStdString();
  // Linux lists here the path of every file mapped into the process, loaded libraries included.
  QFile maps(QString("/proc/%1/maps").arg(installed.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_TRUE(mapped.contains((prefix / "data/libapp.so").c_str()));
  // Finding the installed library is not enough: a copy from the build tree would hide a wrong run
  // path on this machine.
  EXPECT_FALSE(mapped.contains(QByteArray(::qox::testing::inBuild("")) + "/bin/data/libapp.so"));
}

}  // namespace
}  // namespace qox::runner
