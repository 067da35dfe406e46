// The download folder on Linux: where it is, how it is made and checked, and its clearing,
// which never follows a link.
#include "core/update/update_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/store/platform_storage_error.h"
#include "tests/support/file_mode.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using qox::testing::modeOf;
using qox::testing::ScopedEnv;

// Runs update_folder::ensure and removeAllBut on real directories, links and permission bits under
// the fixture's temporary path. The first two tests steer ensure() through environment variables,
// since it takes no path, and compare the folder it returns and the resulting modes. The last test
// passes its folder to removeAllBut directly, so it needs no environment. Files and directories
// placed outside the folder serve as witnesses: their content or mode would change if a link were
// followed.
class UpdateFolderTest : public qox::testing::TempDirTest {};

// HOME stays set for the whole loop while XDG_CACHE_HOME changes per case. The last two cases
// expect the same path, so only the first two see the folder being made; the third meets the one
// left by the second.
TEST_F(UpdateFolderTest, LiesInTheUsersCacheFolderMadeForTheUserAlone) {
  // These strings must outlive the table, which keeps only their c_str() pointers.
  const std::string cache = (temp.path() / "cache").string();
  const std::string home = (temp.path() / "home").string();
  struct Case {
    const char* name;
    const char* xdg;
    fs::path expected;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME", cache.c_str(), temp.path() / "cache" / "QOX" / "qox-update"},
      {"a relative XDG_CACHE_HOME is ignored", "relative/cache",
       temp.path() / "home" / ".cache" / "QOX" / "qox-update"},
      {"no XDG_CACHE_HOME", nullptr, temp.path() / "home" / ".cache" / "QOX" / "qox-update"},
  };
  const ScopedEnv homeVariable("HOME", home.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    const fs::path folder = update_folder::ensure();
    EXPECT_EQ(folder, c.expected);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    EXPECT_EQ(update_folder::ensure(), folder) << "a second call finds it";
  }
}

TEST_F(UpdateFolderTest, AnExistingFolderIsProtectedAndALinkInItsPlaceRefused) {
  const std::string cache = (temp.path() / "cache").string();
  const ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
  const fs::path folder = temp.path() / "cache" / "QOX" / "qox-update";
  fs::create_directories(folder);
  // Set explicitly, because the mode create_directories leaves depends on the umask.
  fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(update_folder::ensure(), folder);
  EXPECT_EQ(modeOf(folder), 0700u) << "opened up by hand, closed again";

  // Frees the name for the link; fs::remove deletes a directory only when it is empty, as this one
  // is.
  fs::remove(folder);
  fs::create_directories(temp.path() / "elsewhere");
  // A chmod through the link would turn this 0755 into 0700, which the last check would catch.
  fs::permissions(temp.path() / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(temp.path() / "elsewhere", folder);
  EXPECT_THROW(update_folder::ensure(), PlatformStorageError);
  EXPECT_EQ(modeOf(temp.path() / "elsewhere"), 0755u) << "the link's target is left alone";
}

TEST_F(UpdateFolderTest, ClearingDeletesLinksAsThemselvesAndKeepsTheTarget) {
  const fs::path folder = temp.path() / "qox-update";
  const fs::path outside = temp.path() / "outside";
  temp.write("outside/precious.txt", "keep me");
  temp.write("outside/folder/inner.txt", "keep me too");
  temp.write("qox-update/QOX-setup.exe", "installer");
  // Begins with the kept name, so matching by prefix instead of the whole name would wrongly spare
  // it.
  temp.write("qox-update/QOX-setup.exe.part", "partial");
  temp.write("qox-update/QOX-old.exe", "older");
  temp.write("qox-update/nested/deeper/file", "x");
  fs::create_symlink(outside / "precious.txt", folder / "file-link");
  fs::create_directory_symlink(outside / "folder", folder / "folder-link");
  // One level down, so the recursive deletion has to recognise links too, not just the top-level
  // pass.
  fs::create_directory_symlink(outside / "folder", folder / "nested" / "inner-link");
  // fs::exists follows links and reports false here, so a deletion that asked it first would leave
  // this entry behind.
  fs::create_symlink(temp.path() / "missing", folder / "dangling");

  update_folder::removeAllBut(folder, "QOX-setup.exe");

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"QOX-setup.exe"});
  EXPECT_EQ(temp.read("qox-update/QOX-setup.exe"), "installer");
  EXPECT_EQ(temp.read("outside/precious.txt"), "keep me");
  EXPECT_EQ(temp.read("outside/folder/inner.txt"), "keep me too");

  // A folder that was never made counts as already cleared, whereas a link in the folder's own
  // place is an error.
  EXPECT_NO_THROW(update_folder::removeAllBut(temp.path() / "missing", "x"));
  fs::create_directory_symlink(outside, temp.path() / "linked-folder");
  EXPECT_THROW(update_folder::removeAllBut(temp.path() / "linked-folder", "x"),
               PlatformStorageError);
  EXPECT_TRUE(fs::exists(outside / "precious.txt")) << "a linked folder is not cleared";
}

}  // namespace
}  // namespace qox::core
