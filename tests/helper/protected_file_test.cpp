#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/protected_file.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

const std::vector<DirOwner> self = {static_cast<DirOwner>(::geteuid())};

class ProtectedFileTest : public qox::testing::TempDirTest {
 protected:
  std::string at(const std::string& name) const { return (temp.path() / name).string(); }
};

TEST_F(ProtectedFileTest, LogIsCreatedPrivateAndAppendedTo) {
  temp.write("helper.log", "earlier\n");
  ProtectedFile log;
  ASSERT_EQ(ProtectedFile::openLog(at("helper.log"), self, log), std::nullopt);
  EXPECT_EQ(log.write("later\n"), std::nullopt);
  EXPECT_EQ(temp.read("helper.log"), "earlier\nlater\n");

  ProtectedFile fresh;
  ASSERT_EQ(ProtectedFile::openLog(at("sing-box.log"), self, fresh), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(at("sing-box.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ProtectedFileTest, LogRefusesWhatIsNotItsOwnRegularFile) {
  temp.write("target", "keep");
  fs::create_symlink(temp.path() / "target", temp.path() / "linked.log");
  fs::create_hard_link(temp.path() / "target", temp.path() / "hard.log");
  fs::create_directory(temp.path() / "folder.log");
  ASSERT_EQ(::mkfifo(at("pipe.log").c_str(), 0600), 0);
  temp.write("foreign.log", "");

  struct Case {
    std::string name;
    std::vector<DirOwner> owners;
    std::string error;
  };
  const std::vector<DirOwner> others = {static_cast<DirOwner>(::geteuid()) + 1};
  const Case cases[] = {
      {"linked.log", self, "open " + at("linked.log") + ": too many levels of symbolic links"},
      {"hard.log", self, at("hard.log") + " has more than one link"},
      {"folder.log", self, "open " + at("folder.log") + ": is a directory"},
      {"pipe.log", self, "open " + at("pipe.log") + ": no such device or address"},
      {"foreign.log", others, at("foreign.log") + " has an untrusted owner"},
  };
  for (const auto& c : cases) {
    ProtectedFile log;
    EXPECT_EQ(ProtectedFile::openLog(at(c.name), c.owners, log), c.error) << c.name;
    EXPECT_FALSE(log.isOpen()) << c.name;
  }
  EXPECT_EQ(temp.read("target"), "keep");
}

TEST_F(ProtectedFileTest, TruncateEmptiesTheOpenedFileNotWhatTheNameBecame) {
  temp.write("helper.log", "");
  temp.write("other", "untouched");
  ProtectedFile log;
  ASSERT_EQ(ProtectedFile::openLog(at("helper.log"), self, log), std::nullopt);
  ASSERT_EQ(log.write("lines\n"), std::nullopt);
  fs::rename(temp.path() / "helper.log", temp.path() / "helper.log.old");
  fs::create_symlink(temp.path() / "other", temp.path() / "helper.log");

  EXPECT_EQ(log.truncate(), std::nullopt);
  EXPECT_EQ(temp.read("helper.log.old"), "");
  EXPECT_EQ(temp.read("other"), "untouched");
}

TEST_F(ProtectedFileTest, CreateFreshReplacesAFileOrALinkWithoutFollowingIt) {
  temp.write("config.json", "stale");
  temp.write("target", "keep");
  fs::create_symlink(temp.path() / "target", temp.path() / "linked.json");
  for (const char* name : {"config.json", "linked.json", "absent.json"}) {
    ProtectedFile file;
    ASSERT_EQ(ProtectedFile::createFresh(at(name), file), std::nullopt) << name;
    ASSERT_EQ(file.write("{}"), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(temp.path() / name)) << name;
    EXPECT_EQ(temp.read(name), "{}") << name;
    struct stat info {};
    ASSERT_EQ(::lstat(at(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(temp.read("target"), "keep");
}

}  // namespace
}  // namespace qox::helper
