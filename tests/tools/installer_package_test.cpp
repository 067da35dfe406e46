// The installer stand-in carrying a build of QOX, run as the helper runs it: it lays the files
// over the installation it was packed for, and refuses a package whose table would place a file
// anywhere else.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/standins/installer/installer_package.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace qox::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs the package as the helper starts an installer; its exit status.
int runInstaller(const fs::path& program, const fs::path& log) {
  // If exec fails, the child leaves through _exit, so it does not run the exit handlers or
  // buffered output it copied from the test process. The caller then sees 127.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string logSwitch = "/LOG=" + log.string();
    ::execl(program.c_str(), program.c_str(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
            "/CLOSEAPPLICATIONS", "/SP-", logSwitch.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for an end by signal and cannot be mistaken for an exit status, which lies between 0
  // and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The installer's record lies beside the package, as in "QOX-update.exe.record". Parsing does not
// throw: a missing or broken record becomes a discarded value.
Json recordOf(const fs::path& program) {
  return Json::parse(readAll(program.string() + ".record"), nullptr, false);
}

// A package written by hand around a table, for tables writeInstallerPackage never writes.
void writeRawPackage(const fs::path& output, const std::string& files, const std::string& table) {
  std::string bytes = readAll(inBuild(QOX_STANDIN_INSTALLER));
  const std::uint64_t tableOffset = bytes.size() + files.size();
  bytes += files + table + "QOXPACK1";
  for (std::uint64_t value : {tableOffset, static_cast<std::uint64_t>(table.size())}) {
    // Lowest byte first: 300 (0x12c) is written as 0x2c, 0x01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  }
  std::ofstream(output, std::ios::binary) << bytes;
  // runInstaller executes the file, so the owner needs the execute bit.
  fs::permissions(output, fs::perms::owner_all);
}

class InstallerPackageTest : public TempDirTest {
 protected:
  // Only a path; nothing creates the folder here, so a test can tell whether the installer did.
  fs::path installation() const { return temp.path() / "installed"; }
};

TEST_F(InstallerPackageTest, LaysItsFilesOverTheInstallationAndLogsThem) {
  temp.write("installed/QOX", "old program");
  temp.write("installed/data/libapp.so", "old library");
  temp.write("installed/helper/qox-helper", "the helper");
  const fs::path program = temp.write("next/QOX", "new program");
  // The modes are set explicitly, so the 0755 and 0644 expected after the installation come from
  // the package and not from the umask.
  fs::permissions(program, fs::perms(0755));
  const fs::path library = temp.write("next/libapp.so", "new library");
  fs::permissions(library, fs::perms(0644));
  const fs::path package = temp.path() / "updates" / "QOX-update.exe";
  fs::create_directories(package.parent_path());
  // "share/notes" takes its bytes from libapp.so, which shows that the name in the package is
  // independent of the source file's name.
  writeInstallerPackage(package, inBuild(QOX_STANDIN_INSTALLER), installation(),
                        {{"QOX", program}, {"data/libapp.so", library}, {"share/notes", library}});
  EXPECT_EQ(modeOf(package), 0755u);

  const fs::path log = temp.path() / "updates" / "install.log";
  ASSERT_EQ(runInstaller(package, log), 0) << readAll(log);
  EXPECT_EQ(readAll(installation() / "QOX"), "new program");
  EXPECT_EQ(modeOf(installation() / "QOX"), 0755u);
  EXPECT_EQ(readAll(installation() / "data" / "libapp.so"), "new library");
  EXPECT_EQ(modeOf(installation() / "data" / "libapp.so"), 0644u);
  EXPECT_EQ(readAll(installation() / "share" / "notes"), "new library")
      << "a missing folder is made";
  EXPECT_EQ(readAll(installation() / "helper" / "qox-helper"), "the helper")
      << "not in the package";
  // The installer's temporary names contain ".qox-install"; none may remain once it has ended.
  for (const auto& entry : fs::recursive_directory_iterator(installation())) {
    EXPECT_EQ(entry.path().filename().string().find(".qox-install"), std::string::npos)
        << "left behind: " << entry.path();
  }
  const Json record = recordOf(package);
  // The record keeps the order in which the files were packed. argv[0] is the program itself, so
  // the first switch is at index 1.
  EXPECT_EQ(record["installed"], Json::array({"QOX", "data/libapp.so", "share/notes"}));
  EXPECT_EQ(record["argv"][1], "/VERYSILENT");
  const std::string logged = readAll(log);
  EXPECT_NE(logged.find("installed " + (installation() / "data/libapp.so").string()),
            std::string::npos)
      << logged;
}

TEST_F(InstallerPackageTest, WaitsForTheInstallationsRunningProgramToEnd) {
  fs::create_directories(installation());
  // A copy of sleep serves as the installed program, because the running process must have been
  // started from the installation's own file.
  fs::copy_file("/bin/sleep", installation() / "QOX");
  const fs::path program = temp.write("next/QOX", "new program");
  const fs::path package = temp.path() / "QOX-update.exe";
  writeInstallerPackage(package, inBuild(QOX_STANDIN_INSTALLER), installation(),
                        {{"QOX", program}});
  const auto table = readPackageTable(package);
  // The installed program still runs a moment after the update was handed over.
  const pid_t running = ::fork();
  if (running == 0) {
    const std::string installed = (installation() / "QOX").string();
    ::execl(installed.c_str(), installed.c_str(), "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // fork returns before the child has run exec. Without this wait the installer could look too
  // early, find nothing running and skip the wait this test is about.
  ASSERT_TRUE(testing::runUntil([&] { return !processesRunning(table).empty(); }))
      << "the program did not start";

  const fs::path log = temp.path() / "install.log";
  ASSERT_EQ(runInstaller(package, log), 0) << readAll(log);
  int status = 0;
  // With WNOHANG the call returns the pid only if the child has already ended, and 0 if it still
  // runs. Until this call the ended child is a zombie, so the installer must not count a zombie as
  // running.
  EXPECT_EQ(::waitpid(running, &status, WNOHANG), running)
      << "the installer replaced the program while it ran";
  EXPECT_NE(readAll(log).find("waiting for the running program (pid " + std::to_string(running)),
            std::string::npos)
      << readAll(log);
  EXPECT_EQ(readAll(installation() / "QOX"), "new program");
}

// A program without a trailer reads as an empty table, not as an error, and running it still
// succeeds and writes a record.
TEST_F(InstallerPackageTest, TheBareStandInInstallsNothing) {
  const fs::path copy = temp.path() / "QOX-update.exe";
  fs::copy_file(inBuild(QOX_STANDIN_INSTALLER), copy);
  EXPECT_TRUE(readPackageTable(copy).files.empty());
  ASSERT_EQ(runInstaller(copy, temp.path() / "install.log"), 0);
  EXPECT_EQ(recordOf(copy)["installed"], Json::array());
}

TEST_F(InstallerPackageTest, PacksOnlyFilesInsideAnAbsoluteFolder) {
  const fs::path source = temp.write("file", "bytes");
  const fs::path output = temp.path() / "package";
  // Besides absolute and climbing names, this covers empty and "." components. "data/../../QOX"
  // goes one folder down and two up, so it ends outside.
  for (const char* name : {"", "/etc/passwd", "../QOX", "data/../../QOX", "data//libapp.so",
                           "./QOX", "data/", "data/."}) {
    EXPECT_FALSE(isPackageName(name)) << name;
    EXPECT_THROW(writeInstallerPackage(output, inBuild(QOX_STANDIN_INSTALLER), installation(),
                                       {{name, source}}),
                 std::runtime_error)
        << name;
  }
  EXPECT_TRUE(isPackageName("data/libapp.so"));
  // Only a whole ".." component climbs; a name that merely begins with two dots is allowed.
  EXPECT_TRUE(isPackageName("..hidden"));
  EXPECT_THROW(writeInstallerPackage(output, inBuild(QOX_STANDIN_INSTALLER), "relative/folder",
                                     {{"QOX", source}}),
               std::runtime_error);
  EXPECT_THROW(writeInstallerPackage(output, inBuild(QOX_STANDIN_INSTALLER), installation(),
                                     {{"QOX", source}, {"QOX", source}}),
               std::runtime_error)
      << "one name twice";
  EXPECT_THROW(writeInstallerPackage(output, inBuild(QOX_STANDIN_INSTALLER), installation(),
                                     {{"QOX", temp.path() / "missing"}}),
               std::runtime_error);
  // Each refusal above has to come before the output is created, so that no partial package is
  // left behind.
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(InstallerPackageTest, RefusesATableThatPlacesAFileAnywhereElse) {
  const std::string into = installation().string();
  struct Case {
    const char* what;
    std::string table;
  };
  // Each table breaks one rule and keeps the rest valid. Mode 420 is 0644 in decimal, as JSON has
  // no octal numbers, and size 1 matches the single byte "x" packed below.
  const std::vector<Case> cases = {
      {"a name that climbs out",
       R"({"into":")" + into +
           R"(","files":[{"name":"../escaped","mode":420,"offset":0,"size":1}]})"},
      {"an absolute name", R"({"into":")" + into + R"(","files":[{"name":")" +
                               (temp.path() / "escaped").string() +
                               R"(","mode":420,"offset":0,"size":1}]})"},
      {"a relative folder",
       R"({"into":"installed","files":[{"name":"QOX","mode":420,"offset":0,"size":1}]})"},
      {"bytes past the files",
       R"({"into":")" + into +
           R"(","files":[{"name":"QOX","mode":420,"offset":0,"size":99999999}]})"},
      {"no size", R"({"into":")" + into + R"(","files":[{"name":"QOX","mode":420,"offset":0}]})"},
      {"not JSON", "{\"into\":"},
  };
  for (const Case& c : cases) {
    const fs::path package = temp.path() / "package";
    writeRawPackage(package, "x", c.table);
    EXPECT_THROW(readPackageTable(package), std::runtime_error) << c.what;
    // The installer has to refuse by itself too: exit status 1 and a record naming the failure,
    // with no file placed.
    EXPECT_EQ(runInstaller(package, temp.path() / "install.log"), 1) << c.what;
    const Json record = recordOf(package);
    EXPECT_TRUE(record.contains("failure")) << c.what;
    EXPECT_EQ(record["installed"], Json::array()) << c.what;
    // Both the climbing name and the absolute one would land at this path.
    EXPECT_FALSE(fs::exists(temp.path() / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(installation())) << c.what;
  }

  // A trailer whose table would reach past the end of the file.
  const fs::path cut = temp.path() / "cut";
  writeRawPackage(cut, "x", R"({"into":")" + into + R"(","files":[]})");
  const std::string bytes = readAll(cut);
  // This drops the six bytes before the 24-byte trailer and keeps the trailer. Its offset and size
  // still describe the longer table, which would now run six bytes into the trailer.
  std::ofstream(cut, std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() - 30) << bytes.substr(bytes.size() - 24);
  EXPECT_THROW(readPackageTable(cut), std::runtime_error);
}

}  // namespace
}  // namespace qox::testing
