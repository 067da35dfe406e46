// The helper's Windows layer over the real calls: the caller's identity on a real pipe, the
// confinement of caller-named files (folder links, junctions, hard links), the protected data
// folders read back with GetSecurityInfo, the protected log, the installer copy's files and its
// detached start, and the system texts.
#include <gtest/gtest.h>

#include <userenv.h>

#include <fstream>
#include <sstream>

#include "helper/caller_identity.h"
#include "helper/caller_path.h"
#include "helper/data_dirs.h"
#include "helper/file_confinement.h"
#include "helper/helper_log.h"
#include "helper/helper_paths.h"
#include "helper/installer_copy.h"
#include "helper/installer_launch.h"
#include "helper/protected_file.h"
#include "helper/win_text.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

using win::contentOf;

// The folder as the system spells it, links resolved (the temporary folder may be reached
// through one).
std::string resolved(const fs::path& folder) {
  // The folder must exist for this to succeed. A failure is recorded with EXPECT because ASSERT
  // cannot be used in a function that returns a value; the caller then goes on with whatever out
  // holds.
  std::string out;
  EXPECT_EQ(confinement::resolveLinks(folder.string(), out), std::nullopt) << folder;
  return out;
}

// --- the caller's identity on a real pipe -------------------------------------------------

class PipePair {
 public:
  // Both ends are opened on one thread, so the client comes first: the server handle is not
  // overlapped, and ConnectNamedPipe would block until a client arrived. A constructor can't
  // report a fatal test failure either, so the outcome is kept for ok(), which a test must check
  // before using the handles.
  explicit PipePair(const std::wstring& name) {
    // The pipe allows a single instance, so a second pair under the same name could not be created
    // while this one lives. Tests therefore take a unique name.
    _server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                               nullptr);
    _client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    // The client is already there at this point, so the call normally returns false with
    // ERROR_PIPE_CONNECTED. That counts as success; any other error does not.
    if (!ConnectNamedPipe(_server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      _connected = false;
    }
  }
  ~PipePair() {
    closeClient();
    if (_server != INVALID_HANDLE_VALUE) CloseHandle(_server);
  }
  bool ok() const {
    return _connected && _server != INVALID_HANDLE_VALUE && _client != INVALID_HANDLE_VALUE;
  }
  // The handle is only lent: the pair still closes it, so it must not end up in an OwnedHandle.
  NativeHandle server() const { return reinterpret_cast<NativeHandle>(_server); }
  // May be called more than once. The handle is reset to INVALID_HANDLE_VALUE, so the destructor
  // does not close it again after a test has hung up early.
  void closeClient() {
    if (_client != INVALID_HANDLE_VALUE) CloseHandle(_client);
    _client = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE _server = INVALID_HANDLE_VALUE;
  HANDLE _client = INVALID_HANDLE_VALUE;
  bool _connected = true;
};

// The test holds both ends of the pipe, so every expected value can be had from this process
// itself: its user, its process ID, its profile folder and its program file.
TEST(CallerIdentityWin, TheClientOfARealPipeIsThisProcessAndUser) {
  PipePair pair(win::wide(win::uniquePipe("identity")));
  ASSERT_TRUE(pair.ok());
  OwnedHandle client;
  peer caller;
  ASSERT_EQ(peerIdentity(pair.server(), client, caller), std::nullopt);
  EXPECT_EQ(caller.sid, win::currentUserSid());
  EXPECT_TRUE(client.valid());
  // caller.process is the same handle value that client owns, not a duplicate, so client has to
  // outlive each use of caller.process.
  EXPECT_EQ(caller.process, client.get());
  EXPECT_EQ(caller.pipe, pair.server());
  // Handle values say nothing about which process they refer to, and GetCurrentProcess() returns a
  // pseudo handle, so the comparison goes by process ID.
  EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(caller.process)), GetCurrentProcessId());

  // The profile is the token user's.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  wchar_t profile[MAX_PATH];
  // In and out: the buffer's capacity in characters on entry, the length used on return.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(GetUserProfileDirectoryW(token, profile, &size));
  CloseHandle(token);
  EXPECT_EQ(caller.home, win::narrow(profile));

  std::string image;
  ASSERT_EQ(imagePath(caller.process, image), std::nullopt);
  EXPECT_EQ(fs::path(win::wide(image)), win::programFolder() / "win_tests.exe");
  EXPECT_TRUE(processRunning(caller.process));
  EXPECT_TRUE(systemClientConnected(caller.pipe));
  // Only the pipe end goes away while the client process, this one, keeps running. The change in
  // the next answer therefore comes from the connection and not from the process.
  pair.closeClient();
  EXPECT_FALSE(systemClientConnected(caller.pipe)) << "the client closed its end";
}

TEST(CallerIdentityWin, AHandleThatIsNoPipeHasNoIdentity) {
  qox::testing::TempDir temp;
  // An ordinary open file is a valid handle of the wrong kind. It must give the same text as the
  // invalid handle further down, and neither call may fill in caller or client.
  const fs::path file = temp.write("plain", "x");
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  OwnedHandle client;
  peer caller;
  EXPECT_EQ(peerIdentity(reinterpret_cast<NativeHandle>(handle), client, caller),
            std::optional<std::string>("not a pipe connection"));
  EXPECT_EQ(peerIdentity(invalidHandle, client, caller),
            std::optional<std::string>("not a pipe connection"));
  EXPECT_TRUE(caller.sid.empty());
  EXPECT_FALSE(client.valid());
  CloseHandle(handle);
}

TEST(CallerIdentityWin, AnEndedProcessIsNoLongerRunning) {
  win::ChildProcess child;
  ASSERT_TRUE(child.start(win::programFolder() / "qox_win_standin.exe", {L"record-only"}));
  HANDLE process = nullptr;
  // A handle of the test's own keeps the process object in existence after the process has ended,
  // whatever the child object does with its handle. The rights are limited to waiting and basic
  // queries.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), child.handle(), GetCurrentProcess(), &process,
                              SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
  EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(processRunning(reinterpret_cast<NativeHandle>(process)));
  CloseHandle(process);
}

TEST(CallerIdentityWin, TheTokensElevationIsRead_AnswerDiffersUnderWine) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
  // The expected value is read from the same token instead of being fixed, so the test holds in an
  // elevated console as well as in a plain one.
  EXPECT_EQ(systemTokenElevated(reinterpret_cast<std::intptr_t>(token)),
            elevation.TokenIsElevated != 0);
  CloseHandle(token);
  // INVALID_HANDLE_VALUE has the value -1, which is also the pseudo handle of the current process.
  // Either way it is no token, so the query fails, and a failed query must count as not elevated.
  EXPECT_FALSE(systemTokenElevated(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)))
      << "an unreadable token is not elevated";
  if (win::underWine()) {
    GTEST_SKIP() << "Wine gives every process an elevated administrator token, so an unelevated "
                    "caller cannot be had here; the caller-check tests replace tokenElevated";
  }
}

// --- files a caller names --------------------------------------------------------------

class ConfinementWin : public qox::testing::TempDirTest {
 protected:
  // The folder profile-other shares its first letters with profile, so a check by bare string
  // prefix would let it through. caller.home keeps the spelling of the temporary folder, while
  // profile holds the resolved one, which is the spelling the error texts use.
  void SetUp() override {
    fs::create_directories(temp.path() / "profile" / "AppData");
    fs::create_directories(temp.path() / "outside");
    fs::create_directories(temp.path() / "profile-other");
    caller.home = (temp.path() / "profile").string();
    caller.sid = win::currentUserSid();
    profile = resolved(temp.path() / "profile");
  }
  // Runs the two steps in their required order: resolveInProfile turns the named path into a
  // ConfinedPath, and only that is handed to readOwnedRegularFile. The first error text is
  // returned as it is, and success gives the word "read", so that tests can compare one string for
  // either outcome.
  std::string read(const fs::path& path, std::string& content) {
    ConfinedPath confined;
    if (auto error = resolveInProfile(configKind, path.string(), caller, confined)) return *error;
    if (auto error = readOwnedRegularFile(confined, allowedOwners(caller), content)) {
      return *error;
    }
    return "read";
  }
  peer caller;
  std::string profile;
};

TEST_F(ConfinementWin, OnlyRegularFilesInsideTheProfileAreRead) {
  temp.write("profile/AppData/config.json", "{}");
  temp.write("outside/config.json", "{\"outside\":1}");
  temp.write("profile-other/config.json", "{}");
  const std::string outside = "config path must be inside " + profile;
  // result is the beginning of the expected outcome, not the whole of it, because the text for a
  // missing file goes on after the colon with more detail.
  struct Case {
    fs::path path;
    std::string result;
  };
  const std::vector<Case> cases = {
      {temp.path() / "profile" / "AppData" / "config.json", "read"},
      // A sibling whose name merely begins with the profile's.
      {temp.path() / "profile-other" / "config.json", "config path must be inside " + profile},
      {temp.path() / "outside" / "config.json", outside},
      {temp.path() / "profile" / "AppData", "config path must be a regular file"},
      {fs::path(temp.path().string() + "/profile/AppData/config.json"),
       "config path must be absolute and clean"},
      {temp.path() / "profile" / "missing" / "config.json", "config path must be a regular file: "},
  };
  for (const Case& c : cases) {
    std::string content;
    const std::string result = read(c.path, content);
    // rfind with position 0 only tries a match at the start, so this is a "starts with" check. For
    // example, "config path must be a regular file: " matches whatever detail follows it.
    EXPECT_EQ(result.rfind(c.result, 0), 0u) << c.path << ": " << result;
  }
}

TEST_F(ConfinementWin, FolderLinksAreResolvedAndALinkAtTheEndIsRefused_SkippedUnderWine) {
  temp.write("outside/config.json", "{\"outside\":1}");
  if (!win::symbolicLinksWork(temp.path())) GTEST_SKIP() << win::kNoSymbolicLinks;
  // The directory flag is needed because the target is a folder. The other flag lets an account
  // without the symbolic link privilege create the link when developer mode is on.
  ASSERT_TRUE(CreateSymbolicLinkW(
      (temp.path() / "profile" / "linked").c_str(), (temp.path() / "outside").c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  ASSERT_TRUE(CreateSymbolicLinkW((temp.path() / "profile" / "file-link.json").c_str(),
                                  (temp.path() / "outside" / "config.json").c_str(),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  std::string content;
  // A folder link is resolved first: its target lies outside.
  EXPECT_EQ(read(temp.path() / "profile" / "linked" / "config.json", content),
            "config path must be inside " + profile);
  // A last part that is itself a link is opened as the link and refused.
  EXPECT_EQ(read(temp.path() / "profile" / "file-link.json", content),
            "config path must be a regular file");
}

TEST_F(ConfinementWin, AJunctionToAFolderOutsideIsResolvedAndRefused_SkippedWhereWineMakesNone) {
  temp.write("outside/config.json", "{}");
  if (!win::makeJunction(temp.path() / "profile" / "junction", temp.path() / "outside")) {
    // Unlike symbolic links, junctions need no special privilege, so on Windows a failure here is
    // a real failure and only Wine may skip.
    ASSERT_TRUE(win::underWine()) << "Windows makes junctions: " << GetLastError();
    GTEST_SKIP() << "Wine 8 does not implement FSCTL_SET_REPARSE_POINT, so no junction can be made";
  }
  std::string content;
  EXPECT_EQ(read(temp.path() / "profile" / "junction" / "config.json", content),
            "config path must be inside " + profile);
}

TEST_F(ConfinementWin, AHardLinkIsJudgedByTheFilesOwner_AnotherOwnerSkippedUnderWine) {
  temp.write("outside/config.json", "{\"linked\":true}");
  const fs::path link = temp.path() / "profile" / "AppData" / "hard.json";
  // The new name comes first and the existing file second. Both names then lead to one file with
  // one owner and one access list, which is why the path alone can't tell where the file came
  // from.
  ASSERT_TRUE(
      CreateHardLinkW(link.c_str(), (temp.path() / "outside" / "config.json").c_str(), nullptr));
  // A hard link is no reparse point: the file itself is opened, and it is the caller's own.
  std::string content;
  EXPECT_EQ(read(link, content), "read");
  EXPECT_EQ(content, "{\"linked\":true}");

  // A file of someone else reached through a hard link is refused by its owner.
  const std::vector<std::string> onlySystem = {win::wellKnownSid(WinLocalSystemSid)};
  ConfinedPath confined;
  ASSERT_EQ(resolveInProfile(configKind, link.string(), caller, confined), std::nullopt);
  std::string other;
  EXPECT_EQ(readOwnedRegularFile(confined, onlySystem, other),
            std::optional<std::string>("config file must be owned by " + onlySystem[0]));
  if (win::underWine()) {
    GTEST_SKIP() << "Wine gives every file the owner of its Unix uid, so a file owned by another "
                    "account cannot be linked to here";
  }
}

TEST_F(ConfinementWin, TheSizeLimitIsFourMebibytes) {
  // The limit is inclusive: exactly maxConfigSize bytes are read in full, and one byte more is
  // refused.
  temp.write("profile/AppData/max.json", std::string(maxConfigSize, ' '));
  temp.write("profile/AppData/over.json", std::string(maxConfigSize + 1, ' '));
  std::string content;
  EXPECT_EQ(read(temp.path() / "profile" / "AppData" / "max.json", content), "read");
  EXPECT_EQ(content.size(), maxConfigSize);
  EXPECT_EQ(read(temp.path() / "profile" / "AppData" / "over.json", content),
            "config file is too large");
}

TEST_F(ConfinementWin, TheOwnerReadBackIsTheCreatorAndAdministratorsAreWellKnown) {
  const fs::path file = temp.write("profile/owned", "x");
  OwnedHandle handle;
  // The folder is given in its resolved spelling and the file as a full path below it, not as a
  // relative name.
  ASSERT_EQ(confinement::openBeneath(profile, profile + "\\owned", handle), std::nullopt) << file;
  std::string owner;
  ASSERT_EQ(confinement::fileOwner(handle.get(), owner), std::nullopt);
  EXPECT_EQ(owner, win::currentUserSid());
  EXPECT_EQ(confinement::administratorsSid(), "S-1-5-32-544");
  peer elevated = caller;
  // Elevation adds the Administrators group behind the caller's own SID. The vectors are compared
  // entry by entry, so the order counts too.
  elevated.elevated = true;
  EXPECT_EQ(allowedOwners(caller), std::vector<std::string>{caller.sid});
  EXPECT_EQ(allowedOwners(elevated), (std::vector<std::string>{caller.sid, "S-1-5-32-544"}));
}

// --- the protected data folders ---------------------------------------------------------

class DataDirsWin : public qox::testing::TempDirTest {
 protected:
  // Folders made here belong to the user running the tests; on a real system the helper's are
  // LocalSystem's, which trustedDirOwners names.
  std::vector<DirOwner> owners() const { return {win::currentUserSid()}; }
  // Only the path is given; the folder does not exist until a test or secureDataDirs makes it.
  std::string root() const { return (temp.path() / "QOX").string(); }
  // Looks at the siblings of the root only, one level deep. What is moved aside inside the root
  // does not appear here and has to be counted separately.
  std::vector<std::string> asideEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".untrusted-") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

TEST(DataDirsOwnersWin, TheTrustedOwnersAreLocalSystemThenAdministratorsThenTheHelpersAccount) {
  std::vector<DirOwner> owners;
  ASSERT_EQ(trustedDirOwners(owners), std::nullopt);
  // This program runs as the user running the tests, not as LocalSystem like the service.
  const std::string self = win::currentUserSid();
  // Run as LocalSystem, the first and third owners would be the same account and the expected list
  // of three would prove nothing about the third, so the test stops here.
  ASSERT_NE(self, "S-1-5-18");
  EXPECT_EQ(owners, (std::vector<DirOwner>{"S-1-5-18", "S-1-5-32-544", self}));
}

TEST_F(DataDirsWin, AllFiveFoldersAreMadeWithTheProtectedList_ListReadBackSkippedUnderWine) {
  ASSERT_EQ(secureDataDirs(root(), owners()), std::nullopt);
  std::vector<fs::path> folders = {root()};
  for (const std::string& sub : dataSubdirs) folders.push_back(fs::path(root()) / sub);
  ASSERT_EQ(folders.size(), 5u);
  std::vector<std::vector<win::AccessEntry>> lists;
  std::vector<bool> protectedLists;
  for (const fs::path& folder : folders) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    const HANDLE handle = win::openForSecurity(folder);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    lists.push_back(win::accessEntries(handle, SE_FILE_OBJECT));
    protectedLists.push_back(win::daclProtected(handle, SE_FILE_OBJECT));
    CloseHandle(handle);
  }
  EXPECT_TRUE(asideEntries().empty());
  // Every folder grants LocalSystem full access, to itself and everything below.
  for (const auto& list : lists) {
    // The entries are indexed from here on, so an empty list has to end the test first.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].sid, "S-1-5-18");
    EXPECT_TRUE(win::fullAccess(list[0].mask));
    // Comparing the masked value with both bits demands both: they are 1 and 2, so the result must
    // be 3. A plain test for non-zero would accept a folder that passes its access on to files but
    // not to subfolders.
    EXPECT_EQ(list[0].flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  }
  if (win::underWine()) {
    GTEST_SKIP() << "Wine maps file access lists to Unix modes: the Administrators entry reads "
                    "back as the owner's and the protected flag is not kept";
  }
  const int inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  for (const auto& list : lists) {
    // The mask of the first entry was found to be full access above, so using it here asks the
    // same of Administrators. Comparing the whole list also rules out extra entries, and the exact
    // flags rule out entries inherited from the parent folder, which would carry INHERITED_ACE.
    EXPECT_EQ(list, (std::vector<win::AccessEntry>{
                        {ACCESS_ALLOWED_ACE_TYPE, inherit, list[0].mask, "S-1-5-18"},
                        {ACCESS_ALLOWED_ACE_TYPE, inherit, list[0].mask, "S-1-5-32-544"}}));
  }
  // The protected flag keeps the parent's entries from flowing in, now or when the parent's list
  // changes later.
  EXPECT_EQ(protectedLists, std::vector<bool>(5, true));
}

TEST_F(DataDirsWin, UntrustedEntriesAreMovedAsideAndReplaced_LinkCaseSkippedUnderWine) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // at the data root's path
    std::string keep;                            // a file that must survive, relative to temp
  };
  const std::vector<Case> cases = {
      {"a file named like the root",
       [&](const fs::path& at) { std::ofstream(at) << "not a folder"; }, ""},
  };
  std::vector<Case> all = cases;
  if (win::symbolicLinksWork(temp.path())) {
    all.push_back({"a symbolic link to another folder",
                   [&](const fs::path& at) {
                     // The target is written when the case runs, not while the list is built,
                     // because the loop empties the temporary folder before each case.
                     temp.write("target/keep.txt", "kept");
                     CreateSymbolicLinkW(at.c_str(), (temp.path() / "target").c_str(),
                                         SYMBOLIC_LINK_FLAG_DIRECTORY |
                                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
                   },
                   "target/keep.txt"});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temp.path())) fs::remove_all(entry, ignored);
    c.plant(root());
    std::vector<std::string> logged;
    setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    // EXPECT and not ASSERT: an ASSERT would leave the test with the log sink still installed, and
    // the sink refers to the local vector logged.
    EXPECT_EQ(secureDataDirs(root(), owners()), std::nullopt);
    setLogSink({});
    // symlink_status does not follow links, so a link to a folder left at the root would fail here
    // where a plain is_directory would pass.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root())));
    EXPECT_EQ(asideEntries().size(), 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("moved untrusted " + root() + " aside to " + root() + ".untrusted-"),
              std::string::npos)
        << logged[0];
    if (!c.keep.empty()) {
      EXPECT_EQ(contentOf(temp.path() / c.keep), "kept") << "never followed";
    }
  }
  // Equal sizes mean the link case was never added. The skip comes last so that the file case has
  // been checked in any event.
  if (all.size() == cases.size()) GTEST_SKIP() << "the link case: " << win::kNoSymbolicLinks;
}

TEST_F(DataDirsWin, AFileInPlaceOfASubfolderIsMovedAside) {
  fs::create_directories(root());
  temp.write("QOX/configs", "a file");
  ASSERT_EQ(secureDataDirs(root(), owners()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(fs::path(root()) / "configs"));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(root())) {
    // The entry is moved aside within its own folder, so it is found next to the new configs
    // folder, under the old name plus a suffix.
    if (entry.path().filename().string().rfind("configs.untrusted-", 0) == 0) ++aside;
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(DataDirsWin, AFolderOfAnotherOwnerIsMovedAsideUntilItKeepsReappearing) {
  // Owned by someone else than the trusted owners: after three rounds the helper gives up.
  const std::vector<DirOwner> nobody = {"S-1-5-18"};
  fs::create_directories(root());
  if (win::underWine()) {
    // Every folder here is the user's; with LocalSystem alone trusted, each fresh one is moved
    // aside again, which is the "keeps reappearing" case.
  }
  EXPECT_EQ(
      ensureTrustedDir(root(), nobody),
      std::optional<std::string>(root() + " is not a trusted directory and keeps reappearing"));
  // One is the folder made at the start of the test; the other two were made in its place and
  // belong to the same user, so they were refused in turn. Each needs a name of its own to be
  // kept.
  EXPECT_EQ(asideEntries().size(), 3u);
}

// --- the protected log and the installer copy --------------------------------------------

class ProtectedFileWin : public qox::testing::TempDirTest {
 protected:
  std::vector<DirOwner> owners() const { return {win::currentUserSid()}; }
};

TEST_F(ProtectedFileWin, TheLogAppendsAndEmptiesThroughItsHandle) {
  const fs::path path = temp.write("helper.log", "earlier\n");
  ProtectedFile log;
  ASSERT_EQ(ProtectedFile::openLog(path.string(), owners(), log), std::nullopt);
  ASSERT_EQ(log.write("one\n"), std::nullopt);
  ASSERT_EQ(log.write("two\n"), std::nullopt);
  // The file is read by its path while log still holds it open, so the log's handle has to share
  // reading.
  EXPECT_EQ(contentOf(path), "earlier\none\ntwo\n");
  // The size that bounds the log is read through the same handle.
  std::uint64_t bytes = 0;
  ASSERT_EQ(log.size(bytes), std::nullopt);
  // "earlier\n" is 8 bytes and the two lines written are 4 each, so 8 + 4 + 4 = 16: the size
  // covers what was in the file before it was opened.
  EXPECT_EQ(bytes, 16u);
  EXPECT_FALSE(DeleteFileW(path.c_str())) << "nobody deletes the log while it is open";
  ASSERT_EQ(log.truncate(), std::nullopt);
  ASSERT_EQ(log.size(bytes), std::nullopt);
  EXPECT_EQ(bytes, 0u);
  // After the truncation, this write must land at byte 0. Had it gone to the old position 16, the
  // file would begin with 16 zero bytes.
  ASSERT_EQ(log.write("after\n"), std::nullopt);
  EXPECT_EQ(contentOf(path), "after\n");
}

TEST_F(ProtectedFileWin, ALogThatIsNotAPlainFileOfATrustedOwnerIsRefused_LinkCaseSkippedUnderWine) {
  const fs::path target = temp.write("elsewhere.txt", "keep");
  // The file belongs to a trusted owner and is a regular one, so the number of links, now two, is
  // the only ground for refusing it. The log is stricter here than the reading of config files,
  // which accepts a hard link to a file of the caller's own.
  ASSERT_TRUE(CreateHardLinkW((temp.path() / "hard.log").c_str(), target.c_str(), nullptr));
  const bool links = win::symbolicLinksWork(temp.path());
  if (links) {
    ASSERT_TRUE(CreateSymbolicLinkW((temp.path() / "sym.log").c_str(), target.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  }
  temp.write("other.log", "");
  struct Case {
    std::string name;
    std::vector<DirOwner> owners;
    std::string error;
  };
  // The error texts quote the path exactly as it was passed, so the same string serves for opening
  // and for the expected message.
  const std::string base = temp.path().string() + "\\";
  const std::vector<Case> cases = {
      {"hard.log", owners(), base + "hard.log has more than one link"},
      {"sym.log", owners(), base + "sym.log is not a regular file"},
      {"other.log", {"S-1-5-18"}, base + "other.log has an untrusted owner"},
  };
  for (const Case& c : cases) {
    if (c.name == "sym.log" && !links) continue;
    ProtectedFile log;
    EXPECT_EQ(ProtectedFile::openLog(base + c.name, c.owners, log),
              std::optional<std::string>(c.error));
    EXPECT_FALSE(log.isOpen());
  }
  EXPECT_EQ(contentOf(target), "keep");
  if (!links) GTEST_SKIP() << "the link case: " << win::kNoSymbolicLinks;
}

TEST_F(ProtectedFileWin, AFreshFileReplacesALinkWithoutTouchingItsTarget) {
  const fs::path target = temp.write("target.txt", "keep");
  const fs::path at = temp.path() / "config.json";
  ASSERT_TRUE(CreateSymbolicLinkW(at.c_str(), target.c_str(),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  ProtectedFile file;
  ASSERT_EQ(ProtectedFile::createFresh(at.string(), file), std::nullopt);
  ASSERT_EQ(file.write("{}"), std::nullopt);
  // Assigning an empty object gives up the open file, so the checks below look at the finished
  // result.
  file = ProtectedFile();
  EXPECT_EQ(contentOf(at), "{}");
  // Reading "{}" through the path would also succeed if the link were still there and had been
  // written through. This check and the unchanged target together rule that out.
  EXPECT_FALSE(fs::is_symlink(at));
  EXPECT_EQ(contentOf(target), "keep");
}

TEST_F(ProtectedFileWin, TheInstallerCopyIsMadeOnceAndLockedWhileHeld) {
  const std::string copy = (temp.path() / "QOX-update.exe").string();
  EXPECT_EQ(installerFiles::removeFile(copy), std::nullopt) << "a missing copy is fine";
  OwnedHandle out;
  // The file must not exist yet, which is why an update removes the old copy first. The second
  // attempt below fails because this one has made it.
  ASSERT_EQ(installerFiles::createExclusive(copy, out), std::nullopt);
  OwnedHandle again;
  EXPECT_NE(installerFiles::createExclusive(copy, again), std::nullopt) << "never made twice";
  // 12 is the length of the text without its closing null: 3 for "MZ-" and 9 for "installer".
  ASSERT_EQ(installerFiles::writeAll(out.get(), "MZ-installer", 12), std::nullopt);
  // The writing handle has to be closed before the copy is opened for reading: the reading handle
  // does not share writing, so Windows would refuse to open it while a writer exists.
  ASSERT_EQ(installerFiles::closeFile(out), std::nullopt);

  OwnedHandle locked;
  ASSERT_EQ(installerFiles::openForReading(copy, locked), std::nullopt);
  // While held, nobody may change or replace it: the next update's removal fails.
  EXPECT_NE(installerFiles::removeFile(copy), std::nullopt);
  // This open offers to share both reading and writing, so its refusal can only come from the
  // sharing mode of the handle held in locked.
  const HANDLE writer =
      CreateFileW(win::wide(copy).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  char buffer[64];
  std::size_t got = 0;
  ASSERT_EQ(installerFiles::readSome(locked.get(), buffer, sizeof buffer, got), std::nullopt);
  EXPECT_EQ(std::string(buffer, got), "MZ-installer");
  ASSERT_EQ(installerFiles::closeFile(locked), std::nullopt);
  // The same call failed while the copy was held, so its success now shows that the handle was the
  // reason.
  EXPECT_EQ(installerFiles::removeFile(copy), std::nullopt);
  EXPECT_FALSE(fs::exists(copy));
  // The length is given because a string built from the literal alone would end at the null and
  // name "bad". That file is missing, and removing a missing file succeeds, so the test would
  // check nothing.
  EXPECT_NE(installerFiles::removeFile(std::string("bad\0name", 8)), std::nullopt);
}

TEST_F(ProtectedFileWin, TheInstallerStartsDetachedWithItsSwitchesFolderAndTemporaryFolder) {
  const fs::path updates = temp.path() / "updates";
  fs::create_directories(updates / "tmp");
  const fs::path copy = updates / "QOX-update.exe";
  fs::copy_file(win::programFolder() / "qox_win_standin.exe", copy);
  const std::string log = (updates / "install.log").string();
  InstallerLaunch launch;
  launch.program = copy.string();
  launch.commandLine = installerCommandLine(copy.string(), log);
  launch.folder = updates.string();
  launch.environment = installerEnv(ownEnvironment(), (updates / "tmp").string());
  // A child normally joins the job of its parent, so the "no-job" line expected below is only to
  // be relied on if this program runs outside any job.
  EXPECT_FALSE(inJob());
  ASSERT_EQ(launchDetached(launch), std::nullopt);

  const fs::path record = copy.string() + ".record";
  // A detached start hands back nothing to wait on, so the test polls for the record.
  ASSERT_TRUE(win::eventually([&] { return fs::exists(record); }));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string tmp = (updates / "tmp").string();
  // The record holds the command line, the working folder, the temporary folder twice and the job
  // state, in that order.
  EXPECT_EQ(lines,
            (std::vector<std::string>{launch.commandLine, updates.string(), tmp, tmp, "no-job"}));
  EXPECT_EQ(launch.commandLine, "\"" + copy.string() +
                                    "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
                                    "/CLOSEAPPLICATIONS /SP- /LOG=\"" +
                                    log + "\"");

  InstallerLaunch missing = launch;
  missing.program = (updates / "absent.exe").string();
  const UpdateError error = launchDetached(missing);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("update: start installer: ", 0), 0u) << *error;
  InstallerLaunch nul = launch;
  // Windows takes the environment as one block whose entries end at a null, so a null inside
  // "A=\0b" would cut the entry short and make "b" an entry of its own. The launch is refused
  // instead.
  nul.environment.push_back(std::string("A=\0b", 4));
  EXPECT_EQ(launchDetached(nul),
            std::optional<std::string>("update: environment: invalid argument"));
}

// --- paths and texts -----------------------------------------------------------------------

TEST(HelperPathsWin, TheHelperFindsItselfItsEngineAndItsPipe) {
  std::string self;
  ASSERT_EQ(ownExecutable(self), std::nullopt);
  EXPECT_EQ(fs::path(win::wide(self)), win::programFolder() / "win_tests.exe");
  EXPECT_EQ(pipeName(), "\\\\.\\pipe\\qox-helper");
  EXPECT_EQ(engineProgramName(), "sing-box.exe");
  // The app is looked for one level above the helper's folder: the last part, helper, is dropped
  // and QOX.exe is put in its place.
  EXPECT_EQ(expectedAppPath("C:\\Program Files\\QOX\\helper"), "C:\\Program Files\\QOX\\QOX.exe");
}

TEST(WinTextWin, SystemTextsAreInTheHelpersStyle) {
  // Windows' own messages usually begin with a capital and end with a full stop and a line break.
  // The checks require these to be gone, so that the text can follow a colon within a longer
  // message.
  for (const unsigned long code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME}) {
    const std::string text = windowsErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.front() < 'A' || text.front() > 'Z') << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), '\n') << text;
  }
  // A code the system has no text for falls back to its decimal number, here "error 732806895".
  EXPECT_EQ(windowsErrorText(0x2badbeefu), "error " + std::to_string(0x2badbeefu));
  std::wstring out;
  // Each Cyrillic letter takes two bytes in UTF-8 and one wide character: 3 + 6 = 9 bytes become 6
  // characters, and narrowText must give back the same 9 bytes.
  EXPECT_TRUE(wideName("C:\\\xd0\xba\xd0\xbe\xd1\x85", out));
  EXPECT_EQ(out, L"C:\\\u043a\u043e\u0445");
  EXPECT_EQ(narrowText(out.c_str(), static_cast<int>(out.size())), "C:\\\xd0\xba\xd0\xbe\xd1\x85");
  // A name with a null inside is refused, since a Windows call would read it only up to the null
  // and so act on "a".
  EXPECT_FALSE(wideName(std::string("a\0b", 3), out));
  EXPECT_EQ(wideText(""), L"");
}

}  // namespace
}  // namespace qox::helper
