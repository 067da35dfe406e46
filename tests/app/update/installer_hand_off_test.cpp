// The installer hand-off end to end: a release document signed with a key made for the test is
// verified, its installer (the installer stand-in's bytes) downloaded over real TLS into the
// user's profile, and handed by the app, laid out as the installed QOX, to the real helper,
// which checks both again with the same key and starts its copy of the installer.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSslConfiguration>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/relaunch_command.h"
#include "core/update/release_document.h"
#include "core/update/release_download.h"
#include "core/update/release_http_client.h"
#include "tests/core/update/release_signer.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace qox::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qox::testing::HelperHarness;
using qox::testing::ProfileFolder;
using qox::testing::ReleaseSigner;
using qox::testing::TestHttpAnswer;

// Runs a program to its end and gives what it wrote to standard output.
std::string outputOf(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  // posix_spawn wants writable char pointers, so the arguments are copied. argv points into these
  // copies, which must stay unchanged until the call; the null pointer ends the list.
  std::vector<std::string> copies = arguments;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  // Reading ends when the last write end of the pipe is closed, which is why the parent closed its
  // own first. If the program did not start, the loop is skipped and the text stays empty.
  for (ssize_t n; started == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Waiting comes after reading: a child that writes more than the pipe holds would block and
  // never exit.
  if (started == 0) ::waitpid(pid, nullptr, 0);
  return text;
}

// The order of the members matters: identity is issued by root, so root has to be initialised
// first.
struct HandOffPki {
  qox::testing::TestPki root = qox::testing::TestPki::root("QOX Hand-off Test Root");
  qox::testing::TestServerIdentity identity = root.issueServer();
};

// Sets up both ends of the hand-off: an HTTPS server that offers the installer's bytes and a
// running helper that knows the signer's key. A test makes a document, downloads its installer,
// calls handOff() and compares the answer; the installer's record file then shows whether it
// really ran.
class InstallerHandOffTest : public qox::testing::TempDirTest {
 protected:
  // Made before any fixture object, because the server member reads pki->identity while the
  // fixture is being constructed, ahead of SetUp().
  static void SetUpTestSuite() { pki = new HandOffPki; }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }

  void SetUp() override {
    helper = std::make_unique<HelperHarness>(
        temp.path() / "helper",
        qox::testing::HelperPrograms{::qox::testing::inBuild(QOX_KEYED_HELPER),
                                     ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
                                     ::qox::testing::inBuild(QOX_UPDATE_APP)});
    // The key reaches the helper through its environment, so documents from this test's signer
    // pass its check and those of another ReleaseSigner do not.
    ASSERT_TRUE(helper->start({"QOX_TEST_RELEASE_KEY=" + signer.keyText()}))
        << helper->standardError();
    server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(QByteArray::fromStdString(installer)));
  }
  // GoogleTest calls this even when SetUp() stopped at its assertion, so stop() also runs after a
  // failed start.
  void TearDown() override { helper->stop(); }

  Json document(std::int64_t build = 2073, const ReleaseSigner* with = nullptr) const {
    // The entry describes the very bytes the server offers. The default build 2073 is one above
    // the helper's 2072, so an unchanged document counts as newer.
    const Json entry = ReleaseSigner::entry(build, installer, {server.url("/dl/QOX-setup.exe")});
    return (with ? *with : signer).sign(ReleaseSigner::payload(2072, entry));
  }

  // The verified release's installer, downloaded into the profile as the app keeps it.
  fs::path download(const Json& doc) {
    // The app's side of the check comes first. A document that fails it gives an empty path, at
    // which the tests stop.
    const auto info = core::verifyReleaseDocument(doc, signer.keys());
    EXPECT_TRUE(info);
    if (!info || !info->platform(core::kReleasePlatform)) return {};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the list of accepted roots, so the connection succeeds through the test's own
    // root rather than the system's.
    tls.setCaCertificates({pki->root.certificate()});
    core::ReleaseHttpClient client(scheduler, tls);
    const fs::path folder = profile.path() / "qox-update";
    fs::create_directories(folder);
    // The download borrows the local client by pointer, so it has to finish before this function
    // returns; runTask gives back its result.
    return qox::testing::runTask(
        core::downloadRelease(scheduler, *info->platform(core::kReleasePlatform), folder, &client,
                              {}),
        &scheduler);
  }

  // The app hands the file and the document to the helper; its answer.
  Json handOff(const fs::path& file, const Json& envelope, bool failRelaunch = false) {
    const fs::path envelopeFile = temp.write("envelope.json", envelope.dump());
    std::vector<std::string> arguments = {(helper->root() / "QOX").string(), helper->socket(),
                                          std::to_string(::geteuid()), file.string(),
                                          envelopeFile.string()};
    if (failRelaunch) arguments.push_back("fail-relaunch");
    const std::string line = outputOf(arguments);
    // With exceptions turned off, empty or broken output becomes a discarded value, and the
    // callers' is_object() assertion reports it instead of a throw.
    return Json::parse(line, nullptr, false);
  }

  // The tests take the existence of this file as the sign that the installer ran.
  fs::path installerRecord() const { return helper->state() / "updates" / "QOX-update.exe.record"; }

  static HandOffPki* pki;
  const std::string installer =
      qox::testing::readFile(::qox::testing::inBuild(QOX_STANDIN_INSTALLER));
  ReleaseSigner signer;
  qox::testing::FakeScheduler scheduler;
  qox::testing::TestHttpsServer server{pki->identity};
  ProfileFolder profile;
  std::unique_ptr<HelperHarness> helper;
};

HandOffPki* InstallerHandOffTest::pki = nullptr;

TEST_F(InstallerHandOffTest, AVerifiedDownloadIsInstalledByTheHelperAndTheAppRelaunched) {
  const Json doc = document();
  const fs::path file = download(doc);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), profile.path() / "qox-update");

  const Json answer = handOff(file, doc);
  ASSERT_TRUE(answer.is_object()) << helper->standardError();
  EXPECT_EQ(answer["outcome"], "started") << answer.dump() << "\n" << helper->helperLog();
  EXPECT_EQ(answer["message"], "");
  // The expected command is built for the installed path /opt/QOX/QOX, although the program runs
  // from the helper's test folder here.
  const RelaunchCommand relaunch = relaunchCommandFor("/opt/QOX/QOX");
  EXPECT_EQ(answer["relaunch"], (Json{{"program", relaunch.program},
                                      {"arguments", relaunch.arguments},
                                      {"environment", relaunch.environment},
                                      {"workingFolder", relaunch.workingFolder}}));

  // The answer may arrive before the installer has written its record, so the file is waited for.
  ASSERT_TRUE(qox::testing::eventually([&] { return fs::exists(installerRecord()); }))
      << "the helper never started the installer\n"
      << helper->helperLog();
  const Json record = Json::parse(qox::testing::readFile(installerRecord()));
  // The installer ran from the helper's own copy in its state folder, not from the download in the
  // user's profile.
  EXPECT_EQ(record["argv"][0], (helper->state() / "updates" / "QOX-update.exe").string());
  EXPECT_NE(record["argv"].dump().find("/VERYSILENT"), std::string::npos) << record.dump();
  EXPECT_NE(helper->helperLog().find("started the installer for 1.3.26 (build 2073)"),
            std::string::npos)
      << helper->helperLog();
}

TEST_F(InstallerHandOffTest, WhatTheHelperRefusesEndsAsAFailedInstall) {
  const Json doc = document();
  const fs::path file = download(doc);
  ASSERT_FALSE(file.empty());
  const ReleaseSigner stranger;
  const std::string home = profile.path().parent_path().string();
  // The right bytes in the wrong place, so that only the location can be refused.
  const fs::path outside = temp.write("outside/QOX-setup.exe", installer);
  // This file lies inside the profile and so passes the location check; its one extra byte makes
  // the size differ from the signed one.
  const fs::path different = profile.path() / "QOX-other.exe";
  std::ofstream(different, std::ios::binary) << installer << "x";

  struct Case {
    const char* name;
    fs::path file;
    Json envelope;
    std::string message;
  };
  // Each case spoils one thing and keeps the rest valid, so the exact message shows which check
  // refused it.
  const std::vector<Case> cases = {
      {"the document is not an object", file, Json::array({doc}),
       "the release document is not a JSON object"},
      {"signed with another key", file, document(2073, &stranger),
       "update refused: bad release signature"},
      {"no newer than the helper", file, document(2072),
       "update refused: build 2072 is not newer than 2072"},
      {"a file outside the profile", outside, doc, "installer path must be inside " + home},
      {"a file other than the document's", different, doc,
       "update refused: installer size does not match the release"},
  };
  for (const auto& c : cases) {
    const Json answer = handOff(c.file, c.envelope);
    ASSERT_TRUE(answer.is_object()) << c.name;
    EXPECT_EQ(answer["outcome"], "failed") << c.name;
    EXPECT_EQ(answer["message"], c.message) << c.name;
    EXPECT_EQ(answer["relaunch"], nullptr) << c.name << ": nothing is relaunched";
  }
  // One look after the loop covers all the cases, since they share one helper and its state
  // folder.
  EXPECT_FALSE(fs::exists(installerRecord())) << "no installer ran";
}

TEST_F(InstallerHandOffTest, ARelaunchThatCannotStartStillEndsAsStarted) {
  const Json doc = document();
  const fs::path file = download(doc);
  ASSERT_FALSE(file.empty());
  // The last argument adds the word fail-relaunch to the program's command line. The outcome stays
  // started, the message carries the reason, and the installer still runs.
  const Json answer = handOff(file, doc, true);
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["outcome"], "started");
  EXPECT_EQ(answer["message"], "relaunch unavailable: no shell here");
  EXPECT_TRUE(qox::testing::eventually([&] { return fs::exists(installerRecord()); }));
}

}  // namespace
}  // namespace qox::app
