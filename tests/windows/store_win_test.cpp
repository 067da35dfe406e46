// The secure store's system layer over the real calls: the data-protection API for the current
// user, the private files and the roaming folder.
#include <gtest/gtest.h>

#include "core/store/data_protection.h"
#include "core/store/platform_storage_error.h"
#include "core/store/private_files.h"
#include "core/store/roaming_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using qox::testing::win::underWine;

// Copies the text's bytes into an owning container, so that an expected value can be compared by
// content with what unprotect and read give back.
common::Bytes bytesOf(std::string_view text) {
  const auto view = common::asBytes(text);
  return {view.begin(), view.end()};
}

TEST(DataProtectionWin, RoundTripsEveryLengthAndSealsTheBytes) {
  const auto protection = makeUserDataProtection({});
  // The explicit length of 8 keeps the leading NUL and the final 0xff; without it the string would
  // end at that NUL and be empty.
  for (const std::string& plain : {std::string(), std::string("k"), std::string(4096, '\x5a'),
                                   std::string("\0binary\xff", 8)}) {
    const common::Bytes sealed = protection->protect(common::asBytes(plain));
    // Only the two longer texts are searched for. An empty text is found at position 0 of
    // anything, and a single letter may turn up in the sealed bytes by chance.
    if (plain.size() >= 4) {
      EXPECT_EQ(common::toString(sealed).find(plain), std::string::npos)
          << "the plain text must not appear in the sealed bytes";
    }
    const auto back = protection->unprotect(sealed);
    ASSERT_TRUE(back.has_value()) << plain.size();
    EXPECT_EQ(*back, bytesOf(plain));
  }
}

TEST(DataProtectionWin, BytesNotSealedForThisUserAreRefused) {
  const auto protection = makeUserDataProtection({});
  EXPECT_FALSE(protection->unprotect(bytesOf("not a protected blob")).has_value());
  // Empty input is refused in the same way as foreign bytes, by an empty result and not by an
  // exception.
  EXPECT_FALSE(protection->unprotect({}).has_value());
}

TEST(DataProtectionWin, ChangedBytesAreRefused_SkippedUnderWine) {
  const auto protection = makeUserDataProtection({});
  common::Bytes sealed = protection->protect(common::asBytes(std::string_view("secret value")));
  // Flips one bit in the middle and keeps the length, so only a check of the content can notice
  // the change.
  sealed[sealed.size() / 2] ^= 0x01;
  if (underWine()) {
    GTEST_SKIP() << "Wine's CryptUnprotectData checks no integrity: a changed blob still opens";
  }
  EXPECT_FALSE(protection->unprotect(sealed).has_value());
}

class PrivateFilesWin : public qox::testing::TempDirTest {};

TEST_F(PrivateFilesWin, ReplacePublishReadAndRemove) {
  const fs::path folder = temp.path() / "a" / "b";
  private_files::ensureFolder(folder);
  private_files::ensureFolder(folder);  // an existing folder is fine
  const fs::path file = folder / "store.bin";

  EXPECT_FALSE(private_files::read(file).has_value());
  EXPECT_TRUE(private_files::publish(file, common::asBytes(std::string_view("first"))));
  EXPECT_FALSE(private_files::publish(file, common::asBytes(std::string_view("second"))))
      << "publish never replaces";
  // Reading again shows that the refused publish left the first content alone. An empty result
  // would compare unequal, so a failed read fails here too.
  EXPECT_EQ(private_files::read(file), bytesOf("first"));
  private_files::replace(file, common::asBytes(std::string_view("third")));
  EXPECT_EQ(private_files::read(file), bytesOf("third"));

  // Nothing is left beside the file: each temporary copy was renamed or deleted.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"store.bin"});

  private_files::remove(file);
  private_files::remove(file);  // a missing file is fine
  EXPECT_FALSE(private_files::read(file).has_value());
}

TEST_F(PrivateFilesWin, ReplaceIntoAMissingFolderThrowsAndLeavesNothing) {
  EXPECT_THROW(private_files::replace(temp.path() / "missing" / "f", {}), PlatformStorageError);
  // The emptiness check covers both possible leftovers: a temporary copy, and the missing folder
  // itself, which replace must not create.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(RoamingFolderWin, IsTheProductFolderInRoamingAppData) {
  const fs::path folder = userRoamingFolder();
  EXPECT_EQ(folder.filename(), "QOX");
  EXPECT_TRUE(folder.is_absolute());
  // Only the parent has to exist. The product folder may not have been made yet, so nothing is
  // asserted about it.
  EXPECT_TRUE(fs::is_directory(folder.parent_path())) << folder;
}

}  // namespace
}  // namespace qox::core
