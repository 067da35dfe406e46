// Update installs end to end on real files and a real caller: the release signed with a key
// made for the test, the caller's installer copied into the protected updates folder, checked,
// and the installer stand-in started detached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "helper/helper_log.h"
#include "helper/windows_updater.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qox::testing::ScopedEnv;

// The build path of a small program run in place of a real installer. It leaves a record of how it
// was started beside itself, which the launch test reads back.
const std::string installerStandin = ::qox::testing::inBuild(QOX_STANDIN_INSTALLER);

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a signing key, a caller with a profile folder and an updater whose launch only
// records. A test signs a release with release() or releaseFor(), puts a file in the profile with
// download() and calls install(), then looks at launches, the log lines and the files under root.
class UpdateInstallTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The caller is this process on a real socket; its profile is a folder of the test, as an
    // account's home folder cannot be moved for a test.
    int pair[2];
    // Both ends belong to this process, so the identity read from the server end is that of the
    // account running the test.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    server.reset(pair[0]);
    client.reset(pair[1]);
    ASSERT_EQ(peerIdentity(server.get(), process, accountCaller), std::nullopt);
    // These folders must exist before canonical() runs below, as it throws for a path that does
    // not exist.
    fs::create_directories(temp.path() / "home" / "Downloads");
    fs::create_directories(temp.path() / "outside");
    caller = accountCaller;
    // Only this copy gets the test's home. accountCaller keeps the real one for the test of a file
    // outside the account's profile.
    caller.home = (temp.path() / "home").string();
    // Refusals name the profile with links resolved, so the expected text is built from the
    // canonical path and not from caller.home.
    profile = fs::canonical(caller.home).string();
    // Only the name is set here and the folder is not made. A test can therefore tell from its
    // existence whether a request got as far as touching the data folders.
    root = (temp.path() / "data").string();
    updates = root + "/updates";
    copy = updates + "/QOX-update.exe";

    updater.keys.emplace("test-key", key.publicKey());
    // One below the default build of release(), so 2073 counts as newer and 2072 is refused.
    updater.currentBuild = 2072;
    updater.root = root;
    // Folders made during the test belong to the effective user, so that user has to be an
    // accepted owner.
    updater.owners = {static_cast<DirOwner>(::geteuid())};
    // Records the launch before answering, so a launch that is made to fail is still in the list.
    // Nothing is really started unless a test replaces this function.
    updater.launch = [this](const InstallerLaunch& launch) {
      launches.push_back(launch);
      return launchResult;
    };
    // Takes the same lock as logged(), so a line that arrives from another thread cannot collide
    // with a test reading the list.
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(logMutex);
      logLines.emplace_back(line);
    });
  }
  // The sink holds a pointer to this fixture, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { setLogSink({}); }

  // A signed release whose windows-x64 entry describes content.
  std::string release(const std::string& content, std::int64_t build = 2073,
                      const std::string& kid = "test-key") const {
    return releaseFor(static_cast<std::int64_t>(content.size()), common::sha256Hex(content), build,
                      kid);
  }
  // Takes size and digest separately from any file, so a correctly signed release can describe
  // something other than the download.
  std::string releaseFor(std::int64_t size, const std::string& sha256, std::int64_t build = 2073,
                         const std::string& kid = "test-key") const {
    const Json payload = {
        {"schema", 1},
        {"platforms",
         {{"windows-x64",
           {{"version", "1.3.26"}, {"build", build}, {"size", size}, {"sha256", sha256}}}}}};
    // The payload is signed as dumped text and carried in the envelope as a string, so the
    // signature covers these exact bytes.
    return tools::signReleaseDocument(payload.dump(), kid, key).dump();
  }

  std::string download(const std::string& content, const std::string& name = "QOX-setup.exe") {
    return temp.write("home/Downloads/" + name, content).string();
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(logMutex);
    return logLines;
  }

  OwnedHandle server;
  OwnedHandle client;
  OwnedHandle process;
  peer accountCaller;
  peer caller;
  std::string profile;
  std::string root;
  std::string updates;
  std::string copy;
  tools::Ed25519KeyPair key = tools::Ed25519KeyPair::generate();
  windowsUpdater updater;
  std::vector<InstallerLaunch> launches;
  UpdateError launchResult;
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

TEST_F(UpdateInstallTest, AGoodReleaseStartsTheCopiedInstallerDetached) {
  const std::string installer = readAll(installerStandin);
  ASSERT_FALSE(installer.empty());
  const std::string path = download(installer);
  const ScopedEnv tmp("TMP", "/caller/tmp");
  // This spelling is a different variable from TEMP here, and its value must not reach the
  // installer either. The name also hides the fixture's temp folder for the rest of the test, so
  // the download is made before it.
  const ScopedEnv temp("temp", "/caller/temp");
  // Replaces the recorder with the real launcher, so a process is started.
  updater.launch = launchDetached;
  // A descriptor that some library opened without close-on-exec does not reach it either.
  const OwnedHandle stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());

  ASSERT_EQ(updater.install(release(installer), path, caller), std::nullopt);

  // The installer runs detached and install() returns without its result, so the test looks for
  // the record every 5 ms and gives up after 10 seconds.
  const fs::path record = copy + ".record";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(fs::exists(record)) << "the installer stand-in never ran";
  const Json seen = Json::parse(readAll(record));
  const std::string log = updates + "/install.log";
  // The arguments arrive without quotes, as the program sees them. The quoted form is checked in
  // the test of the Windows command line.
  EXPECT_EQ(seen["argv"], Json({copy, "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                "/CLOSEAPPLICATIONS", "/SP-", "/LOG=" + log}));
  EXPECT_EQ(seen["cwd"], updates);
  const auto env = seen["env"].get<std::vector<std::string>>();
  // Worked out while TMP and temp still hold the caller's values. The checks below then look at
  // the entries themselves, so they do not depend on installerEnv being right.
  EXPECT_EQ(env, installerEnv(ownEnvironment(), updates + "/tmp"));
  EXPECT_NE(std::find(env.begin(), env.end(), "TMP=" + updates + "/tmp"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TEMP=" + updates + "/tmp"), env.end());
  for (const auto& entry : env) {
    EXPECT_EQ(entry.find("/caller/"), std::string::npos) << entry;
  }
  // Nothing of the helper's reaches the installer but its standard streams on /dev/null, and
  // it leads a session of its own.
  EXPECT_EQ(seen["fds"], Json({0, 1, 2}));
  EXPECT_EQ(seen["streams"], Json({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(seen["sessionLeader"], true);

  EXPECT_EQ(readAll(copy), installer);
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so exactly 0700 means access for
  // the owner and no special bits.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_directory(updates + "/tmp"));
  EXPECT_EQ(readAll(path), installer) << "the caller's download was changed";
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  // The version and build come from the signed payload, and the line ends with its newline.
  EXPECT_NE(lines.back().find(" started the installer for 1.3.26 (build 2073)\n"),
            std::string::npos)
      << lines.back();
}

TEST_F(UpdateInstallTest, TheLaunchGetsTheWindowsCommandLineAndANewCopyEachTime) {
  const std::string path = download("first installer");
  ASSERT_EQ(updater.install(release("first installer"), path, caller), std::nullopt);
  ASSERT_EQ(launches.size(), 1u);
  const std::string log = updates + "/install.log";
  EXPECT_EQ(launches[0].program, copy);
  // Both paths are quoted and the switches are not, so a space in the data folder would not split
  // an argument.
  EXPECT_EQ(launches[0].commandLine,
            "\"" + copy +
                "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /SP- /LOG=\"" +
                log + "\"");
  EXPECT_EQ(launches[0].folder, updates);

  // A later request replaces the previous copy; a failed launch keeps the copy it ran from.
  const std::string second = download("second installer", "QOX-setup-2.exe");
  // The recorder now answers with an error, which install() must hand back unchanged.
  launchResult = "update: start installer: access is denied";
  EXPECT_EQ(updater.install(release("second installer", 2080), second, caller),
            "update: start installer: access is denied");
  EXPECT_EQ(readAll(copy), "second installer");
}

TEST_F(UpdateInstallTest, RefusalsLeaveNothingStarted) {
  const std::string content = "installer bytes";
  const std::string path = download(content);
  // The link lies inside the profile and leads to the good download, so being a link is the only
  // ground for refusing it.
  const std::string link = (temp.path() / "home" / "Downloads" / "link.exe").string();
  fs::create_symlink(path, link);
  // The same bytes as the good download, so only the place differs.
  const std::string outside = temp.write("outside/QOX-setup.exe", content).string();
  // A release whose payload was changed after it was signed.
  Json document = Json::parse(release(content));
  // Puts the payload for build 2099 under the signature made for build 2073. Both were signed with
  // the accepted key, so only a check of the signature against this payload finds the change.
  document["payload"] = Json::parse(release(content, 2099))["payload"];
  const std::string tampered = document.dump();
  struct Case {
    std::string name;
    std::string envelope;
    std::string path;
    std::string refusal;
    bool copyMade = false;  // a refusal after the copy was made deletes it
  };
  // The content is 15 bytes long. A release for 14 bytes carries the digest of those first 14, so
  // reading only the promised length would wrongly pass. One for 16 bytes is longer than the file,
  // and "installer bytez" has the right length, which leaves the digest as the only difference.
  const Case cases[] = {
      {"unknown key id", release(content, 2073, "guf-other"), path,
       "update refused: unknown signing key \"guf-other\""},
      {"bad signature", tampered, path, "update refused: bad release signature"},
      {"signed by another key",
       tools::signReleaseDocument(Json::parse(release(content))["payload"].get<std::string>(),
                                  "test-key", tools::Ed25519KeyPair::generate())
           .dump(),
       path, "update refused: bad release signature"},
      {"build not newer", release(content, 2072), path,
       "update refused: build 2072 is not newer than 2072"},
      {"installer one byte longer", releaseFor(14, common::sha256Hex(content.substr(0, 14))), path,
       "update refused: installer size does not match the release", true},
      {"installer shorter", releaseFor(16, common::sha256Hex(content + "x")), path,
       "update refused: installer size does not match the release", true},
      {"other digest", releaseFor(15, common::sha256Hex("installer bytez")), path,
       "update refused: installer sha256 does not match the release", true},
      {"outside the profile", release(content), outside,
       "installer path must be inside " + profile},
      {"a link", release(content), link,
       "installer path must be a regular file: too many levels of symbolic links"},
      {"a relative path", release(content), "Downloads/QOX-setup.exe",
       "installer path must be absolute and clean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without data folders, so the check of updates below sees only what this
    // request made.
    fs::remove_all(root);
    EXPECT_EQ(updater.install(c.envelope, c.path, caller), c.refusal);
    // The list is not cleared between cases, so a launch in an earlier case would show here too.
    EXPECT_TRUE(launches.empty());
    EXPECT_FALSE(fs::exists(copy));
    // Only requests that got as far as the copy touched the data folders.
    EXPECT_EQ(fs::exists(updates), c.copyMade);
  }
}

TEST_F(UpdateInstallTest, ASharedTemporaryFolderIsOutsideTheAccountsProfile) {
  // The caller as the socket gives it, with the account's real home folder: the test's
  // temporary folder lies outside it.
  const std::string path = temp.write("QOX-setup.exe", "installer").string();
  const std::string home = fs::canonical(accountCaller.home).string();
  // A search from position 0 can match only at the start, so this asks whether path begins with
  // the home folder. If it did, the refusal below could not be expected.
  ASSERT_NE(path.rfind(home + "/", 0), 0u) << "the temporary folder lies in the home folder";
  EXPECT_EQ(updater.install(release("installer"), path, accountCaller),
            "installer path must be inside " + home);
  // The path is refused before any data folder is made.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(UpdateInstallTest, FailuresOfTheFoldersAndTheCopyAreReported) {
  const std::string path = download("installer");
  // A relative root would depend on the working directory, so the request is refused before the
  // download is used.
  updater.root = "data";
  EXPECT_EQ(updater.install(release("installer"), path, caller),
            "update refused: data is not an absolute path");

  updater.root = root;
  // Also makes root and updates on the way, so the request gets as far as removing the previous
  // copy and fails there.
  fs::create_directories(copy);  // a folder where the previous copy would be
  EXPECT_EQ(updater.install(release("installer"), path, caller),
            "update: remove the previous installer: is a directory");
  EXPECT_TRUE(launches.empty());

  // Only root may give a file to another user, so other accounts skip this part. The folder
  // standing at copy is removed first, so the last check sees only what this request leaves.
  if (::geteuid() == 0) {
    // A file of another user in the caller's profile.
    fs::remove_all(copy);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(updater.install(release("installer"), path, caller),
              "installer file must be owned by " + caller.sid);
    EXPECT_FALSE(fs::exists(copy));
  }
}

TEST_F(UpdateInstallTest, TheUpdateOperationUsesTheBuiltInKeyAndDataRoot) {
  // Points the data root at the test's folder, so the last check would see anything these requests
  // wrote.
  const ScopedEnv state("STATE_DIRECTORY", root.c_str());
  const std::string path = download("installer");
  // A test key under the release key's id is not the release key.
  EXPECT_EQ(installUpdate(release("installer", 2073, "guf-ywwnzs-6378-91"), path, caller),
            "update refused: bad release signature");
  EXPECT_EQ(installUpdate(release("installer"), path, caller),
            "update refused: unknown signing key \"test-key\"");
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace qox::helper
