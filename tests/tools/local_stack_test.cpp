// The local service stack as a child process: its state folder, and each of its hosts answering
// over TLS under the root it wrote, with material that verifies with the keys it wrote.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base64url.h"
#include "common/sha256.h"
#include "core/catalog/trusted_catalog_key.h"
#include "core/device/device_identity.h"
#include "core/diag/event_journal.h"
#include "core/diagnostics/gzip.h"
#include "core/manifest/manifest_client.h"
#include "core/manifest/manifest_urls.h"
#include "core/network/pinned_http_client.h"
#include "core/profile/profile_builder.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "core/update/release_document.h"
#include "core/update/update_keys.h"
#include "helper/config_check.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace qox::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The last path part of the catalog and report addresses used below; the tests use it without
// signing in first.
constexpr const char* kAccessKey = "LocalStackKey_0001";

// The settings a build-settings.cmake sets, by name.
std::map<std::string, std::string> readSettings(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
  const QString text = QString::fromUtf8(in.readAll());
  std::map<std::string, std::string> settings;
  // Only lines of exactly this form count and others are passed over, so a setting written
  // differently is simply absent from the map. The raw string needs its "re" delimiter because the
  // pattern itself contains a parenthesis followed by a quote.
  static const QRegularExpression line(R"re(set\((\w+) "([^"]*)" CACHE STRING "" FORCE\))re");
  for (auto it = line.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    // A name that is set twice keeps its last value.
    settings[match.captured(1).toStdString()] = match.captured(2).toStdString();
  }
  return settings;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also shows that those are off.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Returns init's exit code, or -1 if it crashed, so a test can tell a deliberate refusal (1) from
// a crash.
int runInit(const fs::path& state) {
  QProcess init;
  init.start(::qox::testing::inBuild(QOX_STACK_PROGRAM),
             {"init", QString::fromStdString(state.string())});
  EXPECT_TRUE(init.waitForFinished(30000));
  return init.exitStatus() == QProcess::NormalExit ? init.exitCode() : -1;
}

// The stack, serving from a state folder of its own, with a release offered.
class LocalStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connected once, this serves later starts of the same QProcess as well. canReadLine leaves a
    // half-received line in the buffer until the rest arrives, so lines holds whole lines only.
    QObject::connect(&stack, &QProcess::readyReadStandardOutput, [this] {
      while (stack.canReadLine()) lines.append(QString::fromUtf8(stack.readLine()).trimmed());
    });
    // init picks free ports and serve binds them later: a test that listens in between (the
    // tests run in parallel) can take one. A fresh state with other ports is the remedy.
    for (int attempt = 1;; ++attempt) {
      // Each attempt needs a new folder, because init keeps the settings, ports included, of a
      // folder it has already filled.
      state = temp.path() / ("stack-" + std::to_string(attempt));
      ASSERT_EQ(runInit(state), 0);
      settings = readSettings(state / "build-settings.cmake");
      stack.setProgram(::qox::testing::inBuild(QOX_STACK_PROGRAM));
      stack.setArguments({"serve", QString::fromStdString(state.string()), "--release", "2073",
                          "--installer", ::qox::testing::inBuild(QOX_STANDIN_INSTALLER)});
      const std::string failure = tryStart();
      if (failure.empty()) break;
      // Only a port conflict is tried again, and only after attempts 1 and 2. Another failure, or
      // a third conflict, ends the test with the stack's own words.
      ASSERT_TRUE(attempt < 3 && failure.find("already in use") != std::string::npos) << failure;
    }

    QFile rootFile(QString::fromStdString((state / "root.pem").string()));
    ASSERT_TRUE(rootFile.open(QIODevice::ReadOnly));
    // fromData returns an empty list for unreadable input, hence the size check. request() trusts
    // exactly this list unless a test passes another.
    root = QSslCertificate::fromData(rootFile.readAll(), QSsl::Pem);
    ASSERT_EQ(root.size(), 1);
    ASSERT_EQ(settings["QOX_ROOT_BUNDLE"], (state / "root.pem").string());
  }

  void TearDown() override {
    // Some tests stop the stack themselves, one of them with an expected exit code of 1, so a
    // stopped stack is not judged here.
    if (stack.state() == QProcess::NotRunning) return;
    stack.terminate();
    EXPECT_TRUE(stack.waitForFinished(10000));
    // Exit code 0 shows that the stack handled the termination request and shut down in order
    // instead of being killed by it.
    EXPECT_EQ(stack.exitCode(), 0) << stack.readAllStandardError().toStdString();
  }

  // Starts the stack; what it said when it did not come up, else nothing.
  std::string tryStart() {
    // Lines of an earlier run must go, or its "ready" would count for this one and awaitLine could
    // return old output.
    lines.clear();
    stack.start();
    if (!stack.waitForStarted(10000)) return "the stack did not start";
    // The wait also ends when the process exits, so a port conflict is noticed at once rather than
    // after 20 seconds.
    testing::runUntil(
        [&] { return lines.contains("qox-stack: ready") || stack.state() == QProcess::NotRunning; },
        20s);
    if (lines.contains("qox-stack: ready")) return {};
    // Standard error is included because SetUp searches this text for the port conflict message.
    return (lines.join('\n') + QString::fromUtf8(stack.readAllStandardError())).toStdString();
  }

  void start() {
    const std::string failure = tryStart();
    ASSERT_TRUE(failure.empty()) << failure;
  }

  // The folder and arguments stay the same, so the addresses and keys do too. Waiting for the old
  // process to end frees its ports before the new one binds them.
  void restart() {
    stack.terminate();
    ASSERT_TRUE(stack.waitForFinished(10000));
    ASSERT_EQ(stack.exitCode(), 0) << stack.readAllStandardError().toStdString();
    // A failed ASSERT leaves only the function it stands in. A test calling restart() therefore
    // has to wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    start();
  }

  // Signs the address in with the code the stack prints; the session token.
  std::string signIn(const QString& email) {
    // The acceptance goes along with both steps and names the revisions that the stack requires by
    // default, so the new account owes none.
    const QByteArray legal =
        R"("legal":{"dataConsent":true,"termsAccepted":true,"dataRevision":"data-v18/privacy-2026-10-26","termsRevision":"terms-2026-10-15"})";
    const Answer started = request(siteBase() + "/api/account/android/email/start", "POST",
                                   R"({"email":")" + email.toUtf8() + "\"," + legal + "}",
                                   {{"Content-Type", "application/json"}});
    EXPECT_EQ(started.status, 200) << started.error << started.body.data();
    // The stack prints the address in lower case. The space at the end of the prefix closes the
    // address, so a longer one that starts the same way does not match.
    const auto line = awaitLine("qox-stack: code sign-in " + email.toLower() + " ");
    if (!line) return {};
    // The code is the last word of the printed line, which section(' ', -1) picks out.
    const Answer verified = request(siteBase() + "/api/account/android/email/verify", "POST",
                                    R"({"email":")" + email.toUtf8() + R"(","code":")" +
                                        line->section(' ', -1).toLatin1() + "\"," + legal + "}",
                                    {{"Content-Type", "application/json"}});
    EXPECT_EQ(verified.status, 200) << verified.body.data();
    const Json reply = Json::parse(verified.body.toStdString(), nullptr, false);
    // A reply that is no JSON object, or has no token, gives an empty string for the caller to
    // check; nothing throws.
    return reply.is_object() ? reply.value("token", "") : std::string();
  }

  // Returns the session as the service describes it, or an object holding only "status" when the
  // answer is not 200, so a failing test can print what came back.
  Json session(const std::string& token) {
    const Answer answer =
        request(siteBase() + "/api/account/android/session", "GET", {},
                {{"Authorization", QByteArray::fromStdString("Bearer " + token)}});
    if (answer.status != 200) return Json{{"status", answer.status}};
    return Json::parse(answer.body.toStdString(), nullptr, false);
  }

  // The first line printed that starts with the prefix, once it came.
  std::optional<QString> awaitLine(const QString& prefix) {
    // The search covers everything printed since the last start, so a line that came before this
    // call counts at once. With several matches the latest one is returned. After ten seconds
    // without one the result is empty.
    std::optional<QString> found;
    testing::runUntil(
        [&] {
          for (const QString& line : lines) {
            if (line.startsWith(prefix)) found = line;
          }
          return found.has_value();
        },
        10s);
    return found;
  }

  QString siteBase() const {
    return QString::fromStdString("https://" + settings.at("QOX_SITE_HOST"));
  }
  QString catalogBase() const {
    const std::string bases = settings.at("QOX_MANIFEST_BASES");
    return QString::fromStdString(bases.substr(0, bases.find(';')));
  }

  struct Answer {
    // Stays 0 when no HTTP answer came, for example after a refused handshake, because toInt() on
    // a missing attribute gives 0.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
  };
  // One request with a fresh manager that trusts only the given roots.
  Answer request(const QString& url, const QByteArray& method = "GET", QByteArray body = {},
                 const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                 std::optional<QList<QSslCertificate>> trusting = std::nullopt) {
    // A manager may reuse its connections. A new one forces a new handshake, so the roots given
    // for this request are the ones that decide.
    QNetworkAccessManager manager;
    QNetworkRequest req{QUrl(url)};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default list, so the system's roots do not count either.
    tls.setCaCertificates(trusting.value_or(root));
    req.setSslConfiguration(tls);
    for (const auto& [name, value] : headers) req.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(req, method, body);
    // Finishing includes failing: a refused connection ends the wait too, with the reason in
    // error. After ten seconds the answer is taken as far as it has come.
    testing::runUntil([&] { return reply->isFinished(); }, 10s);
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->error(), reply->readAll()};
    delete reply;
    return answer;
  }

  testing::TempDir temp;
  fs::path state;
  std::map<std::string, std::string> settings;
  QProcess stack;
  QStringList lines;
  QList<QSslCertificate> root;
};

TEST(LocalStackStateTest, KeepsItsKeysPrivateAndItsSettingsAcrossStarts) {
  testing::TempDir temp;
  const fs::path state = temp.path() / "stack";
  ASSERT_EQ(runInit(state), 0);
  const auto first = readSettings(state / "build-settings.cmake");
  for (const char* name :
       {"QOX_SITE_HOST", "QOX_MANIFEST_BASES", "QOX_WILDCARD_DNS_SUFFIX", "QOX_CATALOG_KEYS",
        "QOX_RELEASE_KEY", "QOX_ROOT_BUNDLE", "QOX_HELPER_SOCKET"}) {
    // A setting fails here when it is missing as well as when it is empty; testing count first
    // keeps at() from throwing.
    EXPECT_FALSE(first.count(name) == 0 || first.at(name).empty()) << name;
  }
  EXPECT_EQ(modeOf(state), 0700u);
  for (const char* file : {"server.key", "catalog.key", "release.key"}) {
    EXPECT_EQ(modeOf(state / file), 0600u) << file;
  }
  EXPECT_EQ(core::updateKeysFrom(first.at("QOX_RELEASE_KEY")).size(), 1u);
  // The helper's socket lies inside the state folder, so its 0700 mode covers the socket too.
  EXPECT_EQ(first.at("QOX_HELPER_SOCKET"), (state / "helper" / "run" / "helper.sock").string());

  // A second start keeps everything: a QOX built against the first still reaches it.
  ASSERT_EQ(runInit(state), 0);
  // Comparing the whole maps covers the hosts with their ports as well as the keys, all of which a
  // finished build has compiled in.
  EXPECT_EQ(readSettings(state / "build-settings.cmake"), first);

  // A folder others may enter is refused rather than filled with keys.
  const fs::path open = temp.path() / "open";
  fs::create_directory(open);
  // This is mode 0750: the group may list and enter the folder, which is enough for init to refuse
  // it.
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(runInit(open), 1);
  EXPECT_FALSE(fs::exists(open / "catalog.key"));
}

TEST_F(LocalStackTest, ServesASignedCatalogThatVerifiesWithTheKeysItWrote) {
  // The trust the build gets from the settings: the catalog key entry and the root.
  QStringList key = QString::fromStdString(settings["QOX_CATALOG_KEYS"]).split(',');
  // The setting holds five fields separated by commas, in another order than p256() takes them:
  // fields 0, 3 and 4 come first there, then 1 and 2.
  ASSERT_EQ(key.size(), 5);
  core::QtTimerScheduler scheduler;
  core::EventJournal journal;
  core::ManifestClient client(
      core::CatalogTrustStore({core::TrustedCatalogKey::p256(
          key[0].toStdString(), key[3].toStdString(), key[4].toStdString(), key[1].toStdString(),
          key[2].toStdString())}),
      core::DeviceIdentity("0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b", "windows"), journal, scheduler,
      core::httpClientTrustingOnly(root));
  // The app's own client does the fetching, so the catalog's signature is checked against the key
  // from the settings and its TLS chain against the stack's root.
  const auto result =
      testing::runTask(client.fetch(QUrl(catalogBase() + kAccessKey), nullptr), nullptr, 20s);
  const auto* ok = std::get_if<core::ManifestOk>(&result);
  // The streamed part is evaluated only when the assertion fails. The result then holds a
  // ManifestFailure, so std::get does not throw.
  ASSERT_TRUE(ok) << std::get<core::ManifestFailure>(result).text();

  std::vector<std::string> ids;
  for (const auto& location : ok->manifest.locations()) ids.push_back(location.id);
  // The order counts as well, since the vectors are compared element by element.
  EXPECT_EQ(ids, (std::vector<std::string>{"nl-ams", "de-fra", "fi-hel"}));
  // The profile builder takes the profile, and the helper takes what it builds.
  const auto accepted = core::ProfileBuilder::validate(ok->manifest);
  EXPECT_EQ(core::markedFallbackTags(ok->manifest), std::vector<std::string>{"fi-hel-backup"});
  const auto built =
      core::ProfileBuilder().build(ok->manifest, {}, "secret", {}, std::nullopt, false);
  // checkConfig returns its objection, so nullopt means that the helper accepts the built
  // configuration.
  EXPECT_EQ(helper::checkConfig(built.text()), std::nullopt);
  const std::string text = built.text();
  // The quotes belong to the search text, so each name has to appear as a complete JSON string and
  // not as part of a longer one.
  for (const char* part : {"\"reality\"", "\"hysteria2\"", "\"auto-fallback\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }

  // The offered release verifies with the release key of the settings, and the release host
  // serves exactly the installer it names.
  const Json* document = ok->manifest.app().release();
  // A null document would mean that the catalog offers no release; SetUp starts the stack with
  // build 2073 on offer.
  ASSERT_NE(document, nullptr);
  const auto release =
      core::verifyReleaseDocument(*document, core::updateKeysFrom(settings["QOX_RELEASE_KEY"]));
  ASSERT_TRUE(release);
  const auto* windows = release->platform(core::kReleasePlatform);
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(windows->build, 2073);
  ASSERT_EQ(windows->urls.size(), 1u);
  const Answer installer = request(windows->urls[0].toString());
  ASSERT_EQ(installer.status, 200);
  EXPECT_EQ(installer.body.size(), windows->size);
  EXPECT_EQ(common::sha256Hex(installer.body.toStdString()), windows->sha256);
  QFile standIn(::qox::testing::inBuild(QOX_STANDIN_INSTALLER));
  ASSERT_TRUE(standIn.open(QIODevice::ReadOnly));
  EXPECT_EQ(installer.body, standIn.readAll());

  // Unknown paths and malformed keys get nothing.
  EXPECT_EQ(request(catalogBase() + "no").status, 404);
}

TEST_F(LocalStackTest, TheAccountServiceSignsInWithTheCodeItPrints) {
  const QByteArray json = "application/json";
  // The revisions here are arbitrary, and the code is still sent: this test is about signing in,
  // not about which terms were accepted.
  const QByteArray legal =
      R"("legal":{"dataConsent":true,"termsAccepted":true,"dataRevision":"d","termsRevision":"t"})";
  const Answer started =
      request(siteBase() + "/api/account/android/email/start", "POST",
              R"({"email":"Newcomer@Example.test",)" + legal + "}", {{"Content-Type", json}});
  ASSERT_EQ(started.status, 200) << started.error << started.body.data();
  // The address was sent with capitals and is printed in lower case; the verify step below uses
  // the lower-case form and must reach the same sign-in.
  const auto line = awaitLine("qox-stack: code sign-in newcomer@example.test ");
  ASSERT_TRUE(line);
  const QString code = line->section(' ', -1);
  const Answer verified =
      request(siteBase() + "/api/account/android/email/verify", "POST",
              QByteArray(R"({"email":"newcomer@example.test","code":")") + code.toLatin1() + "\"}",
              {{"Content-Type", json}});
  EXPECT_EQ(verified.status, 200) << verified.body.data();
  // Parsing without exceptions turns a broken body into a discarded value, which is_object()
  // rejects, so the failure message can still show the body.
  const Json reply = Json::parse(verified.body.toStdString(), nullptr, false);
  EXPECT_TRUE(reply.is_object() && reply.contains("token")) << verified.body.data();
}

TEST_F(LocalStackTest, KeepsAccountsAndSessionsAcrossRestarts) {
  // signIn accepts the current revisions, which is why legalRequired is expected to be false both
  // before and after the restart.
  const std::string token = signIn("Keeper@Example.test");
  ASSERT_FALSE(token.empty());
  const Json before = session(token);
  ASSERT_TRUE(before.contains("key")) << before.dump();
  EXPECT_EQ(before["legalRequired"], false);
  EXPECT_EQ(modeOf(state / "accounts.json"), 0600u);

  // The macro turns a fatal failure inside restart() into one that stops this test too, instead of
  // letting it go on against a dead stack.
  ASSERT_NO_FATAL_FAILURE(restart());
  const Json after = session(token);
  // The token from before the restart still opens a session, and for the same access key, so both
  // were read back from the state folder.
  EXPECT_EQ(after["key"], before["key"]) << after.dump();
  EXPECT_EQ(after["legalRequired"], false) << "the acceptance is kept too";

  // A saved state that does not read stops the start with the reason.
  stack.terminate();
  ASSERT_TRUE(stack.waitForFinished(10000));
  {
    // The JSON lacks its closing brace. The inner scope closes the file, so the bytes are on disk
    // before the stack starts.
    std::ofstream broken(state / "accounts.json", std::ios::trunc);
    broken << "{\"schema\": 1";
  }
  // Started directly and not through start(), which would report the expected failure as an error.
  stack.start();
  ASSERT_TRUE(stack.waitForFinished(20000));
  EXPECT_EQ(stack.exitCode(), 1);
  EXPECT_NE(stack.readAllStandardError().indexOf("remove it to start with no accounts"), -1);
}

TEST_F(LocalStackTest, MakesAnAccountOweANewLegalAcceptanceWhenTold) {
  const std::string token = signIn("terms@example.test");
  ASSERT_FALSE(token.empty());
  // Commands reach the stack on standard input, one to a line. It handles them in its own time, so
  // the test awaits the printed reply before asking over HTTP.
  stack.write("legal Terms@Example.test\n");
  // The account was made in lower case and is found under another spelling, while the reply
  // repeats the address as it was typed.
  ASSERT_TRUE(awaitLine("qox-stack: legal Terms@Example.test owes acceptance of terms-2026-10-15"));
  // Owing an acceptance does not end the session: the old token still gets an answer, now with the
  // flag set.
  EXPECT_EQ(session(token)["legalRequired"], true);
  // The status still names the terms this build accepts, so the app offers the acceptance.
  const Answer status =
      request(siteBase() + "/api/account/android/legal/status", "POST",
              R"({"email":"terms@example.test"})", {{"Content-Type", "application/json"}});
  const Json required = Json::parse(status.body.toStdString(), nullptr, false);
  EXPECT_EQ(required["required"], true);
  EXPECT_EQ(required["termsRevision"], "terms-2026-10-15");
  const Answer accepted = request(
      siteBase() + "/api/account/android/legal/accept", "POST",
      R"({"legal":{"dataConsent":true,"termsAccepted":true,"dataRevision":"data-v18/privacy-2026-10-26","termsRevision":"terms-2026-10-15"}})",
      {{"Content-Type", "application/json"},
       {"Authorization", QByteArray::fromStdString("Bearer " + token)}});
  EXPECT_EQ(accepted.status, 200) << accepted.body.data();
  // The acceptance was sent under the bearer token, and the same token now sees the flag cleared
  // without signing in again.
  EXPECT_EQ(session(token)["legalRequired"], false);

  // Terms this build does not know are required from everyone until the default comes back.
  stack.write("terms terms-2027-01-01\n");
  ASSERT_TRUE(awaitLine("qox-stack: terms terms-2027-01-01 required"));
  // The acceptance given above names the default terms, so it does not cover these.
  EXPECT_EQ(session(token)["legalRequired"], true);
  stack.write("terms default\n");
  ASSERT_TRUE(awaitLine("qox-stack: terms terms-2026-10-15 required"));
  // With the default back, the earlier acceptance counts again and no new one is needed.
  EXPECT_EQ(session(token)["legalRequired"], false);

  stack.write("legal nobody@example.test\n");
  EXPECT_TRUE(awaitLine("qox-stack: no account nobody@example.test"));
}

TEST_F(LocalStackTest, PrintsAnAccessKeyAndAnImportLinkWhoseCatalogsItServes) {
  const auto keyLine = awaitLine("qox-stack: access key ");
  const auto linkLine = awaitLine("qox-stack: import link ");
  ASSERT_TRUE(keyLine && linkLine);
  // Words 0 to 2 are "qox-stack:", "access" and "key", so everything from word 3 on is the value.
  // The import link line has the same shape.
  const QString key = keyLine->section(' ', 3);
  EXPECT_TRUE(core::isAccessKey(key)) << key.toStdString();
  // The link goes through the app's own parser, so the test covers the form the stack prints as
  // well as the address it leads to.
  const QList<QUrl> fromLink = core::manifestUrlsForKey(linkLine->section(' ', 3));
  ASSERT_EQ(fromLink.size(), 1u) << linkLine->toStdString();
  EXPECT_TRUE(fromLink[0].toString().startsWith(catalogBase()))
      << fromLink[0].toString().toStdString();
  for (const QString& url : {catalogBase() + key, fromLink[0].toString()}) {
    const Answer catalog = request(url);
    EXPECT_EQ(catalog.status, 200) << url.toStdString();
  }
}

TEST_F(LocalStackTest, TakesReportsAndKeepsThemInTheStateFolder) {
  const QByteArray report = R"({"schema":1,"note":"from the stack test"})";
  // The body is compressed and says so in Content-Encoding; the kept file is read as plain JSON
  // below, so the stack must have unpacked it.
  const Answer posted =
      request(catalogBase() + "diag/" + kAccessKey, "POST", core::gzipCompress(report),
              {{"Content-Type", "application/json"},
               {"Content-Encoding", "gzip"},
               {"Accept", "application/json"},
               {"User-Agent", "QOX/1.0 (+qox-app)"}});
  ASSERT_EQ(posted.status, 200) << posted.body.data();
  const Json reply = Json::parse(posted.body.toStdString());
  const std::string id = reply.at("id").get<std::string>();
  // Waiting for this line makes sure that the stack is done with the report before its file is
  // looked at.
  ASSERT_TRUE(awaitLine(QString::fromStdString("qox-stack: report " + id)));
  const fs::path kept = state / "reports" / (id + ".json");
  EXPECT_EQ(modeOf(kept), 0600u);
  QFile file(QString::fromStdString(kept.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(Json::parse(file.readAll().toStdString())["note"], "from the stack test");
}

TEST_F(LocalStackTest, EveryHostRefusesAClientThatDoesNotTrustItsRoot) {
  // A root made just for this test, with a key of its own, so nothing the stack presents chains to
  // it.
  const QList<QSslCertificate> other{testing::TestPki::root("Unrelated").certificate()};
  const auto releaseHost = awaitLine("qox-stack: release host ");
  ASSERT_TRUE(releaseHost);
  // Word 3 alone is the release host's base address, to which the path is added directly. What
  // follows it on the line is left out.
  for (const QString& url :
       {siteBase() + "/api/account/android/session", catalogBase() + kAccessKey,
        releaseHost->section(' ', 3, 3) + "download"}) {
    // The same address answers a client that trusts the root.
    EXPECT_NE(request(url).status, 0) << url.toStdString();
    const Answer refused = request(url, "GET", {}, {}, other);
    // Status 0 shows that the client gave up during the handshake, before any HTTP answer. An
    // error status such as 404 would mean that it had accepted the chain.
    EXPECT_EQ(refused.status, 0) << url.toStdString();
    EXPECT_NE(refused.error, QNetworkReply::NoError) << url.toStdString();
  }
}

TEST_F(LocalStackTest, OffersAndWithdrawsAReleaseWhenTold) {
  // If the line never comes, the address is empty, the request brings no status, and the first
  // assertion fails.
  const QString releaseJson = [&] {
    const auto line = awaitLine("qox-stack: release host ");
    return line ? line->section(' ', 3, 3) + "release.json" : QString();
  }();
  ASSERT_EQ(request(releaseJson).status, 200);
  stack.write("release off\n");
  // The reply has to be awaited, or the request after it could still find the old release.
  ASSERT_TRUE(awaitLine("qox-stack: release withdrawn"));
  EXPECT_EQ(request(releaseJson).status, 404);
  stack.write("release 2080\n");
  const auto offered = awaitLine("qox-stack: release offered: build 2080");
  ASSERT_TRUE(offered);
  // The command gave no version, so the stack chose 1.3.33 for build 2080 by itself; the later
  // command names its version.
  EXPECT_TRUE(offered->contains("(1.3.33)")) << offered->toStdString();
  EXPECT_EQ(request(releaseJson).status, 200);
  // A line that is not understood is only reported. The commands further down show that the stack
  // keeps running and reading.
  stack.write("something else\n");
  EXPECT_TRUE(awaitLine("qox-stack: not understood: something else"));

  // A package made for an installation is served as the release's installer, with its size
  // and digest in the signed document.
  QProcess package;
  const fs::path program = state / "next-QOX";
  { std::ofstream(program) << "the next build"; }
  // The absolute path matters, because the release command refuses a relative one, as the end of
  // this test shows.
  const fs::path made = temp.path() / "qox-2081.run";
  package.start(::qox::testing::inBuild(QOX_STACK_PROGRAM),
                {"package", QString::fromStdString(made.string()), "--into",
                 QString::fromStdString((temp.path() / "installed").string()),
                 QString::fromStdString("QOX=" + program.string())});
  ASSERT_TRUE(package.waitForFinished(20000));
  ASSERT_EQ(package.exitCode(), 0) << package.readAllStandardError().toStdString();
  // The command's words are the build, the version and the installer's path.
  stack.write(QByteArray("release 2081 1.4.0 ") + made.c_str() + "\n");
  ASSERT_TRUE(awaitLine("qox-stack: release offered: build 2081 (1.4.0)"));
  const Answer document = request(releaseJson);
  // The document is fetched anew and verified again, because offering another installer changes
  // the size and digest that the signature covers.
  const auto release = core::verifyReleaseDocument(
      Json::parse(document.body.toStdString()), core::updateKeysFrom(settings["QOX_RELEASE_KEY"]));
  ASSERT_TRUE(release);
  const auto* windows = release->platform(core::kReleasePlatform);
  ASSERT_NE(windows, nullptr);
  QFile packed(QString::fromStdString(made.string()));
  ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
  const QByteArray bytes = packed.readAll();
  // All three checks compare with the package on disk: the size and digest in the signed document,
  // and the bytes actually served.
  EXPECT_EQ(windows->size, bytes.size());
  EXPECT_EQ(windows->sha256, common::sha256Hex(bytes.toStdString()));
  EXPECT_EQ(request(windows->urls[0].toString()).body, bytes);
  stack.write("release 2082 1.4.1 relative/installer\n");
  EXPECT_TRUE(awaitLine("qox-stack: not understood: release 2082 1.4.1 relative/installer"));
}

}  // namespace
}  // namespace qox::tools
