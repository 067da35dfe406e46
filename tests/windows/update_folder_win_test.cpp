// The download folder on Windows over the real calls: where it is made and checked, and its
// clearing, which deletes reparse points as themselves and never enters them.
#include "core/update/update_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/platform_storage_error.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

// TMP, which GetTempPathW reads first, set for the object's life.
class ScopedTmp {
 public:
  // On success the call returns the length without the terminator; for a value that does not fit
  // it returns the size needed. A length from 1 to 32767 is therefore a complete value, and only
  // that is saved.
  explicit ScopedTmp(const fs::path& folder) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"TMP", buffer, 32768);
    if (length > 0 && length < 32768) _saved = std::wstring(buffer, length);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
  }
  // Passing null deletes the variable, which is how TMP is put back when nothing was saved.
  ~ScopedTmp() { SetEnvironmentVariableW(L"TMP", _saved ? _saved->c_str() : nullptr); }

 private:
  std::optional<std::wstring> _saved;
};

// The names are sorted because a directory iterator gives them in no promised order.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Windows refuses to delete a file that has this attribute, so the clearing must deal with it
// first. ASSERT_TRUE needs a void function and leaves only this helper, not the calling test.
void makeReadOnly(const fs::path& path) {
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}

class UpdateFolderWin : public testing::TempDirTest {};

TEST_F(UpdateFolderWin, LiesInTheTemporaryFolderAndAFileInItsPlaceIsRefused) {
  // TMP must be redirected before ensure is called, or the test would work in the user's real
  // temporary folder.
  const ScopedTmp tmp(temp.path());
  const fs::path folder = update_folder::ensure();
  // Both sides are made canonical because one folder can be spelled in several ways, for example
  // with short 8.3 names.
  EXPECT_EQ(fs::weakly_canonical(folder), fs::weakly_canonical(temp.path() / "qox-update"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(update_folder::ensure(), folder) << "a second call finds it";

  // fs::remove deletes a folder only when it is empty, which it still is here; that frees the name
  // for the file.
  fs::remove(folder);
  temp.write("qox-update", "not a folder");
  EXPECT_THROW(update_folder::ensure(), PlatformStorageError);
  EXPECT_EQ(temp.read("qox-update"), "not a folder");
}

TEST_F(UpdateFolderWin, ClearingKeepsOneEntryAndDeletesTheRestWithTheirContents) {
  const fs::path folder = temp.path() / "qox-update";
  temp.write("qox-update/QOX-setup.exe", "installer");
  temp.write("qox-update/QOX-setup.exe.part", "partial");
  temp.write("qox-update/QOX-old.exe", "older");
  temp.write("qox-update/nested/deeper/file", "x");
  temp.write("qox-update/nested/locked.txt", "read-only, inside a folder");
  // One read-only file lies at the top and one inside a nested folder, so both levels of the
  // deletion meet the attribute.
  makeReadOnly(folder / "QOX-old.exe");
  makeReadOnly(folder / "nested" / "locked.txt");

  update_folder::removeAllBut(folder, "QOX-setup.exe");

  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"QOX-setup.exe"});
  EXPECT_EQ(temp.read("qox-update/QOX-setup.exe"), "installer");

  // A missing folder counts as already clear, while a file in its place is an error and stays as
  // it was.
  EXPECT_NO_THROW(update_folder::removeAllBut(temp.path() / "missing", "x"));
  temp.write("a-file", "kept");
  EXPECT_THROW(update_folder::removeAllBut(temp.path() / "a-file", "x"), PlatformStorageError);
  EXPECT_EQ(temp.read("a-file"), "kept");
}

TEST_F(UpdateFolderWin, AJunctionIsDeletedAsItselfAndItsTargetKept_SkippedWhereWineMakesNone) {
  const fs::path folder = temp.path() / "qox-update";
  temp.write("outside/precious.txt", "keep me");
  temp.write("qox-update/QOX-setup.exe", "installer");
  // Only Wine may skip. On Windows a junction that cannot be made fails the test.
  if (!win::makeJunction(folder / "junction", temp.path() / "outside")) {
    ASSERT_TRUE(win::underWine()) << "Windows makes junctions: " << GetLastError();
    GTEST_SKIP() << "Wine 8 does not implement FSCTL_SET_REPARSE_POINT, so no junction can be made";
  }
  // A clearing that entered the junction would delete precious.txt in the folder outside, which
  // the second check would show.
  update_folder::removeAllBut(folder, "QOX-setup.exe");
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"QOX-setup.exe"});
  EXPECT_EQ(temp.read("outside/precious.txt"), "keep me");

  // A junction in place of the folder itself is neither used nor cleared.
  ASSERT_TRUE(win::makeJunction(temp.path() / "linked-folder", temp.path() / "outside"));
  EXPECT_THROW(update_folder::removeAllBut(temp.path() / "linked-folder", "x"),
               PlatformStorageError);
  EXPECT_EQ(temp.read("outside/precious.txt"), "keep me");
  const ScopedTmp tmp(temp.path());
  // makeJunction creates the link's folder itself and fails if the name is taken, so the old
  // folder has to go first.
  fs::remove_all(folder);
  ASSERT_TRUE(win::makeJunction(folder, temp.path() / "outside"));
  EXPECT_THROW(update_folder::ensure(), PlatformStorageError);
}

}  // namespace
}  // namespace qox::core
