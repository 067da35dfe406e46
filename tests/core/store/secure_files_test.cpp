/*
 * Exercises encrypted storage on real files in a temporary folder. KeyFileDataProtection seals
 * bytes with a key it keeps in a private file, SecureKeyValueFile keeps text values in one file
 * sealed through it, and userRoamingFolder picks a folder from the environment. protect makes the
 * key file when there is none, unprotect does not, and sealed data opens in a later instance as
 * long as the key file is intact. Unreadable content counts as nothing stored, while a path that
 * cannot be used raises PlatformStorageError.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "core/store/key_file_data_protection.h"
#include "core/store/platform_storage_error.h"
#include "core/store/private_files.h"
#include "core/store/roaming_folder.h"
#include "core/store/secure_key_value_file.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using common::asBytes;
using common::Bytes;
using qox::testing::modeOf;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class KeyFileDataProtectionTest : public qox::testing::TempDirTest {
 protected:
  // Neither of these two levels is created here, so protect has to make them itself.
  fs::path folder() const { return temp.path() / "config" / "QOX"; }
  fs::path keyFile() const { return folder() / "user.key"; }
};

TEST_F(KeyFileDataProtectionTest, MakesAPrivateKeyOnFirstUseAndReadsBackAcrossInstances) {
  KeyFileDataProtection protection(keyFile());
  const Bytes sealed = protection.protect(asBytes("the access key"));
  // No bits for group or others: the owner alone may enter the folder and read the key.
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  EXPECT_EQ(protection.unprotect(sealed), bytesOf("the access key"));
  EXPECT_EQ(KeyFileDataProtection(keyFile()).unprotect(sealed), bytesOf("the access key"));
  EXPECT_EQ(common::toString(sealed).find("access"), std::string::npos);
}

TEST_F(KeyFileDataProtectionTest, AnotherKeyOrNoKeyCannotOpen) {
  const Bytes sealed = KeyFileDataProtection(keyFile()).protect(asBytes("value"));
  EXPECT_EQ(KeyFileDataProtection(folder() / "other.key").unprotect(sealed), std::nullopt);
  EXPECT_FALSE(fs::exists(folder() / "other.key")) << "opening must not make a key";

  // A key file cut short is unusable; the next protect replaces it.
  fs::resize_file(keyFile(), 31);
  KeyFileDataProtection replaced(keyFile());
  // One byte short of 32 makes the key unusable, and unprotect reports that as an empty result.
  // The protect below then writes a new key, so data sealed under the old one stays closed for
  // good.
  EXPECT_EQ(replaced.unprotect(sealed), std::nullopt);
  const Bytes again = replaced.protect(asBytes("value"));
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  EXPECT_EQ(KeyFileDataProtection(keyFile()).unprotect(again), bytesOf("value"));
}

TEST_F(KeyFileDataProtectionTest, NeverFollowsALinkPlantedAsTheKeyFile) {
  fs::create_directories(folder());
  // The target holds 32 bytes, the right length for a key, so a refusal cannot be put down to its
  // size.
  const auto target = temp.write("elsewhere.key", std::string(32, 'k'));
  fs::create_symlink(target, keyFile());
  EXPECT_THROW(KeyFileDataProtection(keyFile()).protect(asBytes("value")), PlatformStorageError);
}

class SecureKeyValueFileTest : public qox::testing::TempDirTest {
 protected:
  fs::path folder() const { return temp.path() / "QOX"; }
  // Must stay above file: members are initialised in the order they are declared, and file is
  // built from this pointer.
  std::shared_ptr<KeyFileDataProtection> protection =
      std::make_shared<KeyFileDataProtection>(temp.path() / "QOX" / "user.key");
  SecureKeyValueFile file{folder(), protection};
};

TEST_F(SecureKeyValueFileTest, KeepsTextValuesEncryptedAcrossInstances) {
  EXPECT_EQ(file.read("qox.device_id"), std::nullopt);
  file.write("qox.device_id", "id-1");
  file.write("qox.clash_secret", "s3cr3t");
  file.remove("qox.device_id");
  file.remove("qox.missing");

  // A new protection object goes with the new file object, so the key too has to come from disk,
  // as after a restart.
  SecureKeyValueFile reopened(folder(),
                              std::make_shared<KeyFileDataProtection>(folder() / "user.key"));
  EXPECT_EQ(reopened.read("qox.device_id"), std::nullopt);
  EXPECT_EQ(reopened.read("qox.clash_secret"), "s3cr3t");
  EXPECT_EQ(modeOf(file.path()), 0600u);
  EXPECT_EQ(temp.read("QOX/secure-store.bin").find("s3cr3t"), std::string::npos);
  // The two entries are the store and the key file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

// The reads of a start answer from one preloaded reading (here the file is gone after it), until
// the first change through the object, which reads and writes the file again; the reading is
// not made again after that.
TEST_F(SecureKeyValueFileTest, APreloadAnswersTheStartsReadsUntilTheFirstChange) {
  // Written through another object, because a change made through file itself would keep its later
  // preload from answering.
  SecureKeyValueFile(folder(), protection).write("qox.device_id", "id-1");
  EXPECT_EQ(file.preloaded("qox.device_id"), std::nullopt) << "nothing preloaded yet";
  file.preload();
  fs::remove(file.path());
  EXPECT_EQ(file.preloaded("qox.device_id"),
            std::make_optional(std::optional<std::string>("id-1")));
  // There are two layers of optional. An empty outer one means there is no preloaded reading to
  // ask; an outer one holding an empty inner one, as here, means the reading was made and the key
  // was not in it.
  EXPECT_EQ(file.preloaded("qox.clash_secret"), std::make_optional(std::optional<std::string>()));
  EXPECT_EQ(file.read("qox.device_id"), "id-1");

  file.write("qox.clash_secret", "s3cr3t");
  EXPECT_EQ(file.preloaded("qox.clash_secret"), std::nullopt) << "a change ends the preload";
  // The file was removed above, so the write began from nothing and the device id known to the
  // preload is not carried over.
  EXPECT_EQ(file.read("qox.device_id"), std::nullopt) << "read from the file written again";
  EXPECT_EQ(file.read("qox.clash_secret"), "s3cr3t");
  file.preload();
  EXPECT_EQ(file.preloaded("qox.clash_secret"), std::nullopt);

  SecureKeyValueFile forgotten(folder(), protection);
  forgotten.preload();
  forgotten.forgetPreloaded();
  EXPECT_EQ(forgotten.preloaded("qox.clash_secret"), std::nullopt);
}

TEST_F(SecureKeyValueFileTest, DeletesAFileThatCannotBeDecryptedOrParsed) {
  // The first case cannot be unsealed. The others unseal but do not hold a JSON object whose
  // values are text, and they are treated the same way.
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
      {"garbage", bytesOf("not sealed at all")},
      {"sealed array", protection->protect(asBytes("[1,2]"))},
      {"sealed non-text value", protection->protect(asBytes(R"({"a":1})"))},
      {"sealed broken json", protection->protect(asBytes(R"({"a":)"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(folder());
    private_files::replace(file.path(), c.content);
    EXPECT_EQ(file.read("a"), std::nullopt);
    EXPECT_FALSE(fs::exists(file.path()));
  }
  file.write("a", "fresh");
  EXPECT_EQ(file.read("a"), "fresh");
}

TEST_F(SecureKeyValueFileTest, ReportsTheSystemErrorCodeWhenTheFolderCannotBeMade) {
  // A plain file now has the folder's name, so making the folder fails with ENOTDIR.
  temp.write("QOX", "a file where the folder should be");
  try {
    file.write("a", "b");
    FAIL() << "wrote";
  } catch (const PlatformStorageError& e) {
    EXPECT_EQ(e.code(), "ENOTDIR");
    // The value written is the single letter b, so this keeps the value out of the message, but it
    // also means that no word in the message may contain that letter.
    EXPECT_EQ(std::string(e.what()).find('b'), std::string::npos);
  }
}

TEST(RoamingFolderTest, FollowsXdgConfigHomeThenHome) {
  // Copies the text, because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has changed the variable.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto xdg = saved("XDG_CONFIG_HOME");
  const auto home = saved("HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path; relative, empty or unset, it gives
  // way to .config under HOME.
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/QOX"},
      {"relative/cfg", "/home/u", "/home/u/.config/QOX"},
      {"", "/home/u", "/home/u/.config/QOX"},
      {nullptr, "/home/u", "/home/u/.config/QOX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.xdg) {
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(userRoamingFolder(), fs::path(c.expected));
  }
  // A variable that was unset is unset again instead of being left empty. The environment belongs
  // to the whole process, so later tests would see what is left here.
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("XDG_CONFIG_HOME", xdg);
  restore("HOME", home);
}

}  // namespace
}  // namespace qox::core
