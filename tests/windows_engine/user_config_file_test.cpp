/*
 * Checks where the user's configuration file is put, how it is protected, replaced and deleted,
 * working on real files in a temporary folder. Tests choose the folder through the environment or
 * the base option, and one swaps in its own setDacl and userSid to make the second step of the
 * protection fail. File modes and symbolic links stand for the access rules here, while the
 * Windows access string is compared as text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/file_mode.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "windows_engine/user_config_access.h"
#include "windows_engine/user_config_file.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::ScopedEnv;

class UserConfigFileTest : public testing::TempDirTest {};

TEST(UserConfigSddlTest, ProtectsTheFolderInheritablyAndTheFileAlone) {
  // D:P cuts off entries inherited from the parent folder. OICI passes the folder's two entries,
  // for the system and the user, on to files and subfolders; a file has no children, so its flags
  // stay empty.
  EXPECT_EQ(userConfigSddl("S-1-5-21-1-2-3-1001", true),
            "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(userConfigSddl("S-1-5-21-1-2-3-1001", false),
            "D:P(A;;GA;;;SY)(A;;GA;;;S-1-5-21-1-2-3-1001)");
  // Without a Windows account the SID is built from the effective uid: uid 1000 gives
  // S-1-22-1-1000.
  EXPECT_EQ(currentUserSid(), "S-1-22-1-" + std::to_string(::geteuid()));
}

TEST_F(UserConfigFileTest, FindsTheFolderFromTheEnvironment) {
  const std::string data = (temp.path() / "data").string();
  const std::string home = (temp.path() / "home").string();
  {
    // With both variables set, the XDG folder wins.
    ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(writeUserConfig("{}"), fs::path(data) / "QOX" / "config.json");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(writeUserConfig("{}"), fs::path(home) / ".local" / "share" / "QOX" / "config.json");
  }
  {
    // With neither there is no folder to derive, and the call fails instead of writing to some
    // relative path.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", nullptr);
    EXPECT_THROW(writeUserConfig("{}"), UserConfigError);
  }
}

TEST_F(UserConfigFileTest, WritesTheTextAsANewFileOnlyTheUserCanRead) {
  // File and folder exist beforehand with wider modes, so the checks below show that both are
  // tightened and not just created tightly.
  const auto old = temp.write("QOX/config.json", "old secret configuration");
  ::chmod(old.c_str(), 0644);
  ::chmod(old.parent_path().c_str(), 0755);
  // A second name for the old file shows whether it was rewritten or replaced.
  fs::create_hard_link(old, temp.path() / "old-name");

  const std::string text = R"({"experimental":{"clash_api":{"secret":"s3cr3t"}},"é":1})";
  const auto path = writeUserConfig(text, {.base = temp.path()});
  EXPECT_EQ(path, temp.path() / "QOX" / "config.json");
  EXPECT_EQ(temp.read("QOX/config.json"), text);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(temp.read("old-name"), "old secret configuration")
      << "the old file must be replaced, not rewritten";
}

TEST_F(UserConfigFileTest, ALinkPlantedAtThePathIsRemovedNotFollowed) {
  const auto target = temp.write("elsewhere/target", "keep me");
  fs::create_directories(temp.path() / "QOX");
  // Writing through this link would overwrite the target; the link itself has to give way to a
  // regular file.
  fs::create_symlink(target, temp.path() / "QOX" / "config.json");
  writeUserConfig("{}", {.base = temp.path()});
  EXPECT_EQ(temp.read("elsewhere/target"), "keep me");
  EXPECT_FALSE(fs::is_symlink(temp.path() / "QOX" / "config.json"));

  // A folder that is a link to somewhere else is refused.
  fs::create_directories(temp.path() / "other" / "real");
  fs::create_directory_symlink(temp.path() / "other" / "real", temp.path() / "other" / "QOX");
  EXPECT_THROW(writeUserConfig("{}", {.base = temp.path() / "other"}), UserConfigError);
}

TEST_F(UserConfigFileTest, AFailedRestrictionLeavesNoFileBehind) {
  int calls = 0;
  // The folder's access string contains OICI and the file's does not, so the first call passes and
  // the second throws. The file that could not be restricted must be gone afterwards, while the
  // folder stays.
  UserConfigOptions options{
      .base = temp.path(),
      .setDacl =
          [&](const fs::path& path, const std::string& sddl) {
            ++calls;
            if (sddl.find("OICI") == std::string::npos) {
              throw UserConfigError("could not restrict " + path.string() + " to the current user");
            }
          },
      .userSid = [] { return std::string("S-1-5-21-9"); }};
  EXPECT_THROW(writeUserConfig("{}", options), UserConfigError);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(temp.path() / "QOX" / "config.json"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "QOX"));
}

TEST_F(UserConfigFileTest, DeletingAMissingFileSucceedsAndAStuckOneFails) {
  // The wanted end state is already there, so a missing file counts as deleted.
  EXPECT_NO_THROW(deleteUserConfig(temp.path() / "QOX" / "config.json"));
  temp.write("stuck/config.json/inside", "x");  // a non-empty folder where the file should be
  EXPECT_THROW(deleteUserConfig(temp.path() / "stuck" / "config.json"), UserConfigError);
  const auto path = writeUserConfig("{}", {.base = temp.path()});
  deleteUserConfig(path);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace qox::core
