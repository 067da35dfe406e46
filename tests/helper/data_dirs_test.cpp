/*
 * Runs the data folder functions against a real temporary directory and judges them by what is
 * left on disk and in the log. Each fixture test first arranges what stands at QOX, a link, a
 * plain file, wide permissions or nothing, then makes the call and inspects the result with lstat.
 * An entry that cannot be kept is expected to survive beside its old place under a new name, so
 * the tests search the parent folder for it. The last test needs no folders, only an environment
 * variable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is described itself and not the folder it leads to. On failure the zeroed
// struct is returned, and later mode checks then fail as well.
struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The entries named "<name>.untrusted-<digits>" in the folder.
std::vector<fs::path> movedAside(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> found;
  const std::string prefix = name + ".untrusted-";
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    // The size test rejects a bare "QOX.untrusted-", for which the digit search would start at the
    // end and find nothing wrong. "QOX.untrusted-12" matches, "QOX.untrusted-1a" does not.
    if (file.starts_with(prefix) && file.size() > prefix.size() &&
        file.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

void expectTrusted(const fs::path& path) {
  const struct stat info = statOf(path);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so any of
  // them fails the check too.
  EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
  EXPECT_EQ(info.st_uid, ::geteuid()) << path;
}

class DataDirsTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    setLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
  void TearDown() override { setLogSink({}); }

  fs::path root() const { return temp.path() / "QOX"; }
  void expectAllTrusted() const {
    expectTrusted(root());
    for (const char* sub : {"configs", "logs", "updates", "updates/tmp"})
      expectTrusted(root() / sub);
  }

  std::vector<std::string> log;
};

TEST_F(DataDirsTest, CreatesEveryFolderOnACleanMachine) {
  EXPECT_EQ(secureDefaultDataDirs(root().string()), std::nullopt);
  expectAllTrusted();
  EXPECT_TRUE(log.empty());
}

TEST_F(DataDirsTest, KeepsATrustedRootAndItsChildrenAndClosesIt) {
  fs::create_directories(root() / "configs");
  temp.write("QOX/logs/helper.log", "earlier lines\n");
  fs::permissions(root(), fs::perms(0755));
  fs::permissions(root() / "configs", fs::perms(0777));
  // The inode number shows that the folder was tightened in place: a new folder under the same
  // name could also have mode 0700.
  const ino_t inode = statOf(root()).st_ino;

  EXPECT_EQ(secureDefaultDataDirs(root().string()), std::nullopt);
  expectAllTrusted();
  EXPECT_EQ(statOf(root()).st_ino, inode);
  EXPECT_EQ(temp.read("QOX/logs/helper.log"), "earlier lines\n");
  EXPECT_TRUE(movedAside(temp.path(), "QOX").empty());
}

TEST_F(DataDirsTest, MovesALinkedRootAsideWithoutTouchingItsTarget) {
  const fs::path target = temp.path() / "elsewhere";
  temp.write("elsewhere/file", "x");
  // A mode other than 0700 makes a permission change that followed the link visible below.
  fs::permissions(target, fs::perms(0755));
  fs::create_directory_symlink(target, root());

  EXPECT_EQ(secureDefaultDataDirs(root().string()), std::nullopt);
  expectAllTrusted();
  const auto aside = movedAside(temp.path(), "QOX");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(aside[0]));
  EXPECT_EQ(fs::read_symlink(aside[0]), target);
  EXPECT_EQ(statOf(target).st_mode & 07777, 0755u);
  // Only "file" may be there; a subfolder created through the link would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with(" moved untrusted " + root().string() + " aside to " +
                               aside[0].string() + "\n"))
      << log[0];
}

TEST_F(DataDirsTest, ReplacesAFileWhereAFolderBelongs) {
  temp.write("QOX/configs", "not a folder");
  EXPECT_EQ(secureDefaultDataDirs(root().string()), std::nullopt);
  expectAllTrusted();
  const auto aside = movedAside(root(), "configs");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(temp.read("QOX/" + aside[0].filename().string()), "not a folder");
}

TEST_F(DataDirsTest, MovesAFolderOfAnotherOwnerAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directories(root() / "logs");
  // Only logs changes owner, so the root stays and the renamed entry is looked for inside it.
  ASSERT_EQ(::chown((root() / "logs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(secureDefaultDataDirs(root().string()), std::nullopt);
  expectAllTrusted();
  const auto aside = movedAside(root(), "logs");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(statOf(aside[0]).st_uid, 65534u);
}

TEST_F(DataDirsTest, GivesUpOnAnEntryThatKeepsReappearingUntrusted) {
  // Folders this process creates are not trusted when only another owner is.
  const std::vector<DirOwner> others = {static_cast<DirOwner>(::geteuid()) + 1};
  const std::string path = root().string();
  EXPECT_EQ(ensureTrustedDir(path, others),
            path + " is not a trusted directory and keeps reappearing");
  // Three folders are created, rejected and renamed, with one log line each, before the call
  // returns its error.
  EXPECT_EQ(movedAside(temp.path(), "QOX").size(), 3u);
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(DataDirsTest, StopsAtTheFirstFolderThatFails) {
  const fs::path missing = temp.path() / "missing" / "QOX";
  EXPECT_EQ(secureDefaultDataDirs(missing.string()), "secure " + missing.string() + ": create " +
                                                         missing.string() +
                                                         ": no such file or directory");
  // The missing parent is not created on the way.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DataDirsTest, RefusesARelativeRoot) {
  EXPECT_EQ(secureDefaultDataDirs("QOX"), "secure QOX: QOX is not an absolute path");
  EXPECT_EQ(secureDefaultDataDirs(""), "secure :  is not an absolute path");
}

TEST(DataRoot, IsTheStateDirectoryElseVarLibQox) {
  const char* saved = std::getenv("STATE_DIRECTORY");
  // Copied at once, because setenv and unsetenv may invalidate the pointer from getenv.
  const std::string restore = saved ? saved : "";
  ::setenv("STATE_DIRECTORY", "/srv/state/qox", 1);
  EXPECT_EQ(defaultDataRoot(), "/srv/state/qox");
  ::unsetenv("STATE_DIRECTORY");
  EXPECT_EQ(defaultDataRoot(), "/var/lib/qox");
  if (saved) ::setenv("STATE_DIRECTORY", restore.c_str(), 1);
}

}  // namespace
}  // namespace qox::helper
