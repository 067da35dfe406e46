// The app's per-user configuration file over the real calls: where it goes, whose it is, and
// the access lists of its folder and of the file read back with GetSecurityInfo.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"
#include "windows_engine/user_config_access.h"
#include "windows_engine/user_config_file.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

class UserConfigWin : public qox::testing::TempDirTest {};

using win::contentOf;

TEST(UserConfigAccessWin, TheSidIsTheProcessTokensUser) {
  EXPECT_EQ(currentUserSid(), win::currentUserSid());
}

TEST(UserConfigAccessWin, TheBaseFolderFollowsLocalAppDataThenTheProfile) {
  struct Case {
    const wchar_t* localAppData;
    const wchar_t* userProfile;
    std::optional<fs::path> base;
  };
  const std::vector<Case> cases = {
      {L"C:\\Local", L"C:\\Users\\u", fs::path(L"C:\\Local")},
      {nullptr, L"C:\\Users\\u", fs::path(L"C:\\Users\\u") / "AppData" / "Local"},
      {nullptr, nullptr, std::nullopt},
  };
  // The variables belong to the whole process, so they are saved here and put back for the tests
  // that follow. getenv returns null for an unset variable, which is saved as an empty string.
  const std::wstring savedLocal =
      win::wide(std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "");
  const std::wstring savedProfile =
      win::wide(std::getenv("USERPROFILE") ? std::getenv("USERPROFILE") : "");
  for (const Case& c : cases) {
    // A null value removes the variable. The call changes the process's environment block but not
    // the copy that getenv reads, so the code under test must ask Windows for the values to see
    // these cases.
    SetEnvironmentVariableW(L"LOCALAPPDATA", c.localAppData);
    SetEnvironmentVariableW(L"USERPROFILE", c.userProfile);
    EXPECT_EQ(defaultUserDataBase(), c.base);
  }
  // An empty saved value stands for an unset variable, so null is passed to remove it again.
  SetEnvironmentVariableW(L"LOCALAPPDATA", savedLocal.empty() ? nullptr : savedLocal.c_str());
  SetEnvironmentVariableW(L"USERPROFILE", savedProfile.empty() ? nullptr : savedProfile.c_str());
}

TEST_F(UserConfigWin, TheFileAndItsFolderAdmitOnlySystemAndTheUser_ProtectionSkippedUnderWine) {
  const fs::path file = writeUserConfig(R"({"log":{}})", {.base = temp.path()});
  EXPECT_EQ(file, temp.path() / "QOX" / "config.json");
  EXPECT_EQ(contentOf(file), R"({"log":{}})");

  const std::string user = win::currentUserSid();
  const std::string system = win::wellKnownSid(WinLocalSystemSid);
  struct Case {
    fs::path path;
    int flags;  // the inheritance of both entries
  };
  // The folder's entries must pass on to the files and folders made in it; a file has nothing
  // below it, so its entries carry no inheritance flags.
  const std::vector<Case> cases = {{file.parent_path(), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                                   {file, 0}};
  // Collected in the loop but compared only at the end, so that the entries are still checked
  // under Wine before the test is skipped.
  std::vector<bool> protectedLists;
  for (const Case& c : cases) {
    const HANDLE handle = win::openForSecurity(c.path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.path;
    const auto entries = win::accessEntries(handle, SE_FILE_OBJECT);
    protectedLists.push_back(win::daclProtected(handle, SE_FILE_OBJECT));
    // Closed before the assertions, because a failing ASSERT returns from the test at once.
    CloseHandle(handle);
    // Exactly two entries, both granting everything: LocalSystem, then the user.
    ASSERT_EQ(entries.size(), 2u) << c.path;
    EXPECT_EQ(entries[0].sid, system);
    EXPECT_EQ(entries[1].sid, user);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << entry;
      EXPECT_TRUE(win::fullAccess(entry.mask)) << entry;
      // Only the two inheritance bits are compared, so another flag in the entry does not fail
      // this line.
      EXPECT_EQ(entry.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), c.flags) << entry;
      EXPECT_EQ(entry.flags & INHERITED_ACE, 0) << "nothing inherited: " << entry;
    }
  }
  if (win::underWine()) {
    GTEST_SKIP() << "Wine keeps no protected flag on file access lists (it maps them to Unix "
                    "modes), so 'no inheritance from above' cannot be read back";
  }
  EXPECT_EQ(protectedLists, (std::vector<bool>{true, true}));
}

TEST_F(UserConfigWin, AnEarlierFileIsReplacedAndDeletingTwiceIsFine) {
  const fs::path first = writeUserConfig("{}", {.base = temp.path()});
  const fs::path second = writeUserConfig(R"({"second":1})", {.base = temp.path()});
  EXPECT_EQ(first, second);
  EXPECT_EQ(contentOf(second), R"({"second":1})");
  deleteUserConfig(second);
  // The file is already gone here, and the call must return without throwing.
  deleteUserConfig(second);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(UserConfigWin, TheLowLevelCallsRefuseWhatTheyMustNotTouch) {
  const fs::path existing = temp.write("existing.json", "old");
  EXPECT_THROW(writeNewPrivateFile(existing, "new"), UserConfigError)
      << "never writes into a file that is already there";
  EXPECT_EQ(contentOf(existing), "old");
  // The access list is valid and only the path is missing; the last check turns this round, with
  // an existing file and a text that is no access list, so each failure has a single cause.
  EXPECT_THROW(setAccessList(temp.path() / "missing", userConfigSddl(currentUserSid(), false)),
               UserConfigError);
  EXPECT_THROW(setAccessList(existing, "not an access list"), UserConfigError);
}

}  // namespace
}  // namespace qox::core
