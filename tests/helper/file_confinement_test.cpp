/*
 * Checks the two steps that lead from a path named by a caller to the content of a file.
 * resolveInProfile turns the path into a ConfinedPath under the caller's resolved home, and the
 * open and read functions then take that result and check type, owner and size. An empty
 * CallerError means success, and the tests compare refusals by their full text. The fixture's read
 * helper chains both steps, while tests that must act between them or vary the caller call them
 * separately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/file_confinement.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

// Files the tests create belong to this process, so this is their owner in SID form: uid 1000
// gives "S-1-22-1-1000".
const std::string selfSid = "S-1-22-1-" + std::to_string(::geteuid());

// A caller whose profile is <tmp>/home, with an outside folder beside it.
class FileConfinementTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "home" / "QOX");
    fs::create_directories(temp.path() / "outside");
    // The expected profile is resolved, while caller.home below stays as given, so the results
    // hold even when the temporary directory is itself reached through a link.
    profile = fs::canonical(temp.path() / "home").string();
    caller.home = (temp.path() / "home").string();
    caller.sid = selfSid;
  }
  std::string at(const std::string& relative) const { return (temp.path() / relative).string(); }
  std::string inProfile(const std::string& relative) const { return profile + "/" + relative; }

  // A path refused by the first step returns before anything is opened, and content is then left
  // as it was. By default only this process's own SID counts as an owner.
  CallerError read(const std::string& path, std::string& content,
                   const std::vector<std::string>& owners = {selfSid}) const {
    ConfinedPath confined;
    if (CallerError error = resolveInProfile(configKind, path, caller, confined)) return error;
    return readOwnedRegularFile(confined, owners, content);
  }

  std::string profile;
  peer caller;
};

TEST_F(FileConfinementTest, PathsAreConfinedToTheResolvedProfile) {
  temp.write("home/QOX/config.json", "{}");
  // "home-x" begins with the same text as "home", so a plain prefix comparison without the
  // separator would accept it.
  temp.write("home-x/config.json", "{}");
  temp.write("outside/config.json", "{}");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "home" / "escape");
  fs::create_directory_symlink(temp.path() / "home" / "QOX", temp.path() / "home" / "inner");
  const std::string clean = " path must be absolute and clean";
  const std::string inside = "config path must be inside " + profile;
  // The confined member is the resolved path expected on success and stays empty for a refusal.
  struct Case {
    std::string path;
    CallerError result;
    std::string confined;
  };
  const Case cases[] = {
      {at("home/QOX/config.json"), std::nullopt, inProfile("QOX/config.json")},
      // A link inside the profile to a folder inside it is resolved and kept.
      {at("home/inner/config.json"), std::nullopt, inProfile("QOX/config.json")},
      {"home/QOX/config.json", "config" + clean, ""},
      {at("home/QOX/"), "config" + clean, ""},
      {at("home/QOX//config.json"), "config" + clean, ""},
      {at("home/QOX/../QOX/config.json"), "config" + clean, ""},
      {at("home/./QOX/config.json"), "config" + clean, ""},
      {at("home/escape/config.json"), inside, ""},
      {at("home-x/config.json"), inside, ""},
      {at("outside/config.json"), inside, ""},
      {at("home"), inside, ""},
      {at("home/missing/config.json"),
       "config path must be a regular file: no such file or directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new object for each case, so a path left by an earlier success cannot hide one that was
    // set or not set here.
    ConfinedPath confined;
    EXPECT_EQ(resolveInProfile(configKind, c.path, caller, confined), c.result);
    EXPECT_EQ(confined.path, c.confined);
    if (!c.result) {
      EXPECT_EQ(confined.profile, profile);
    }
  }

  ConfinedPath confined;
  EXPECT_EQ(resolveInProfile(installerKind, "setup.exe", caller, confined), "installer" + clean);
  // A default peer names no home, and the path is refused although its folder exists.
  EXPECT_EQ(resolveInProfile(installerKind, at("home/QOX/setup.exe"), peer{}, confined),
            "installer path has no owning profile");
  peer gone = caller;
  // The requested path lies in the real home, so the error comes from the missing home alone.
  gone.home = at("deleted-home");
  EXPECT_EQ(resolveInProfile(configKind, at("home/QOX/config.json"), gone, confined),
            "resolve profile directory: no such file or directory");
}

TEST_F(FileConfinementTest, OnlyTheCallersOwnRegularFileIsRead) {
  temp.write("home/QOX/config.json", "{\"log\":{}}");
  temp.write("outside/secret", "secret");
  fs::create_symlink(temp.path() / "outside" / "secret", temp.path() / "home" / "QOX" / "link");
  // This link leads to a file that would be accepted under its own name. It is refused like the
  // one leading outside, so a link as the last component is not followed, whereas a linked folder
  // earlier in the path is resolved.
  fs::create_symlink(temp.path() / "home" / "QOX" / "config.json",
                     temp.path() / "home" / "QOX" / "inner-link");
  ASSERT_EQ(::mkfifo(at("home/QOX/fifo").c_str(), 0600), 0);
  fs::create_directory(temp.path() / "home" / "QOX" / "folder");
  // The next uid up, which owns none of the files here. One matching entry in the owner list is
  // enough, wherever it stands.
  const std::string other = "S-1-22-1-" + std::to_string(::geteuid() + 1);
  const std::string notRegular = "config path must be a regular file";
  struct Case {
    std::string name;
    std::vector<std::string> owners;
    CallerError result;
    std::string content;
  };
  const Case cases[] = {
      {"config.json", {selfSid}, std::nullopt, "{\"log\":{}}"},
      {"config.json", {other, selfSid}, std::nullopt, "{\"log\":{}}"},
      {"config.json", {other}, "config file must be owned by " + other, ""},
      {"link", {selfSid}, notRegular + ": too many levels of symbolic links", ""},
      {"inner-link", {selfSid}, notRegular + ": too many levels of symbolic links", ""},
      // A pipe is opened without waiting for a writer, then refused.
      {"fifo", {selfSid}, notRegular, ""},
      {"folder", {selfSid}, notRegular, ""},
      {"missing", {selfSid}, notRegular + ": no such file or directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(read(at("home/QOX/" + c.name), content, c.owners), c.result);
    EXPECT_EQ(content, c.content);
  }
}

TEST_F(FileConfinementTest, AFileOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  temp.write("home/QOX/config.json", "{}");
  ASSERT_EQ(::chown(at("home/QOX/config.json").c_str(), 4242, 4242), 0);
  std::string content;
  // The process runs as root and could open the file anyway; the refusal comes from comparing
  // owners.
  EXPECT_EQ(read(at("home/QOX/config.json"), content), "config file must be owned by " + selfSid);
  // The same file belongs to a caller of uid 4242.
  peer owner = caller;
  owner.sid = "S-1-22-1-4242";
  ConfinedPath confined;
  ASSERT_EQ(resolveInProfile(configKind, at("home/QOX/config.json"), owner, confined),
            std::nullopt);
  EXPECT_EQ(readOwnedRegularFile(confined, allowedOwners(owner), content), std::nullopt);
  EXPECT_EQ(content, "{}");
}

TEST_F(FileConfinementTest, AdministratorsOwnFilesOfElevatedCallersOnly) {
  peer user = caller;
  user.sid = "S-1-22-1-1000";
  EXPECT_EQ(allowedOwners(user), std::vector<std::string>{"S-1-22-1-1000"});
  user.elevated = true;
  // Elevation adds uid 0 after the caller's own SID.
  EXPECT_EQ(allowedOwners(user), (std::vector<std::string>{"S-1-22-1-1000", "S-1-22-1-0"}));
  peer root = caller;
  root.sid = "S-1-22-1-0";
  root.elevated = true;
  // Root's own SID is already that of uid 0, so it is listed once and not twice.
  EXPECT_EQ(allowedOwners(root), std::vector<std::string>{"S-1-22-1-0"});
}

TEST_F(FileConfinementTest, AConfigOfAtMostFourMebibytesIsRead) {
  // The limit is inclusive: exactly maxConfigSize bytes pass and one byte more is refused.
  temp.write("home/QOX/exact.json", std::string(maxConfigSize, 'x'));
  temp.write("home/QOX/large.json", std::string(maxConfigSize + 1, 'x'));
  std::string content;
  EXPECT_EQ(read(at("home/QOX/exact.json"), content), std::nullopt);
  EXPECT_EQ(content.size(), maxConfigSize);
  // The first read filled this string, so it is emptied to let the last check show that the
  // refused read put nothing in it.
  content.clear();
  EXPECT_EQ(read(at("home/QOX/large.json"), content), "config file is too large");
  EXPECT_TRUE(content.empty());
}

TEST_F(FileConfinementTest, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  temp.write("home/QOX/config.json", "{}");
  // A regular file with the same owner, so the type and owner checks alone would let it through
  // after the swap.
  temp.write("outside/config.json", "{\"stolen\":true}");
  ConfinedPath confined;
  ASSERT_EQ(resolveInProfile(configKind, at("home/QOX/config.json"), caller, confined),
            std::nullopt);
  // Between the check and the open the caller puts a link to the outside in the folder's place.
  fs::rename(temp.path() / "home" / "QOX", temp.path() / "home" / "QOX.old");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "home" / "QOX");
  // The open follows no link from the profile down: it stops at the link.
  OwnedHandle file;
  std::uint64_t size = 0;
  EXPECT_EQ(openOwnedRegularFile(configKind, confined, {selfSid}, file, size),
            "config path must be a regular file: not a directory");
  // The handle must stay unset on failure, so that no descriptor of the outside file reaches the
  // code that asked.
  EXPECT_FALSE(file.valid());
  std::string content;
  // The link is still in place, so reading has to fail just as opening did and leave content
  // empty.
  EXPECT_EQ(readOwnedRegularFile(confined, {selfSid}, content),
            "config path must be a regular file: not a directory");
  EXPECT_TRUE(content.empty());
}

}  // namespace
}  // namespace qox::helper
