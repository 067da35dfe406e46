// Release downloads over real TLS on loopback, from a test server whose root the client is
// given: reuse of a matching file, the clearing of the folder, the addresses in turn, the size
// and digest checks, the idle limit and the platform's default trust.
#include "core/update/release_download.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QSslConfiguration>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "core/network/transport_error.h"
#include "core/store/platform_storage_error.h"
#include "core/update/release_download_exception.h"
#include "core/update/release_http_client.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qox::testing::FakeScheduler;
using qox::testing::runTask;
using qox::testing::runUntil;
using qox::testing::TestHttpAnswer;
using qox::testing::TestHttpsServer;
using qox::testing::TestPki;

// Bytes that differ from one position to the next, large enough for many chunks.
QByteArray installerBytes(int size) {
  // The first bytes are 0, 131 and 6 (262 & 0xff). The i / 7 term makes the pattern repeat after
  // 896 bytes instead of 256, so a block that lands a power of two bytes away from its place
  // changes the content and the digest.
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// An answer of that status with that body.
TestHttpAnswer answerWith(int status, QByteArray body) {
  TestHttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// The order of the members matters: identity is issued by root, so root has to be initialised
// first.
struct Pki {
  TestPki root = TestPki::root("QOX Release Test Root");
  qox::testing::TestServerIdentity identity = root.issueServer();
};

// The outcome of a download in one value: the file's path or the failure.
struct DownloadOutcome {
  std::optional<fs::path> file;
  std::string failure;
  // Taken from isFinal(). The tests expect true once an address has delivered a wrong size or
  // digest, and false for HTTP statuses, network errors, the idle limit and an abort.
  bool final = false;
};

// Each test gets its own server, client, scheduler and folder, so request counts and progress
// start from nothing; only the certificates are shared.
class ReleaseDownloadTest : public qox::testing::TempDirTest {
 protected:
  // Has to run before the first fixture is built, because the server member reads pki->identity in
  // its initialiser. GoogleTest calls it ahead of the suite's first test.
  static void SetUpTestSuite() { pki = new Pki; }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }

  // The body runs after the members are initialised, so folder already has its path here.
  ReleaseDownloadTest() { fs::create_directories(folder); }

  static QSslConfiguration trustingTheTestRoot() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, so this client accepts only chains
    // that end in the test root.
    tls.setCaCertificates({pki->root.certificate()});
    return tls;
  }

  // Size and digest are computed from content, so a server that sends anything else must cause a
  // mismatch.
  PlatformRelease releaseOf(const QByteArray& content, const std::vector<QUrl>& urls) const {
    // The length is passed explicitly because the test bytes contain zeros, the very first one
    // included; a view built from the pointer alone would be empty.
    const std::string_view view(content.constData(), static_cast<std::size_t>(content.size()));
    return PlatformRelease{"1.3.26", 2080, static_cast<std::int64_t>(content.size()),
                           common::sha256Hex(view), urls};
  }

  // Only ReleaseDownloadException becomes an outcome. Other exceptions pass through to the test,
  // which the refusal of a linked folder relies on. Progress is appended and not cleared, so a
  // second download in one test adds to the first one's list.
  DownloadOutcome download(const PlatformRelease& release, ReleaseHttpClient* with) {
    DownloadOutcome outcome;
    try {
      outcome.file = runTask(downloadRelease(scheduler, release, folder, with,
                                             [this](std::int64_t received, std::int64_t total) {
                                               progress.emplace_back(received, total);
                                             }),
                             &scheduler);
    } catch (const ReleaseDownloadException& e) {
      // text() puts the exception's type name before the message; tests that compare message()
      // leave that prefix out.
      outcome.failure = e.text();
      outcome.final = e.isFinal();
    }
    return outcome;
  }
  // Uses the fixture's client, which trusts the test root. Passing nullptr to the other overload
  // selects the default client.
  DownloadOutcome download(const PlatformRelease& release) { return download(release, &client); }

  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator has no defined order, so the names are sorted before tests compare
    // them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Keeps the percent-encoding, so %20 stays as it is and the text matches the address in failure
  // messages.
  static std::string text(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
  }

  static Pki* pki;
  // Declared ahead of client, which is constructed with it and must also be destroyed before it.
  FakeScheduler scheduler;
  TestHttpsServer server{pki->identity};
  ReleaseHttpClient client{scheduler, trustingTheTestRoot()};
  // The same name appears in the relative paths given to temp.write and temp.read, so the two have
  // to change together.
  fs::path folder = temp.path() / "qox-update";
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const QByteArray installer = installerBytes(300'000);
};

Pki* ReleaseDownloadTest::pki = nullptr;

TEST_F(ReleaseDownloadTest, AMatchingFileIsKeptWithoutARequestAndAWrongOneFetchedAgain) {
  const PlatformRelease release = releaseOf(installer, {server.url("/dl/QOX-setup.exe")});
  server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(installer));
  // The file is in place before the download starts, under the name the address leads to.
  temp.write("qox-update/QOX-setup.exe", installer.toStdString());

  const DownloadOutcome kept = download(release);
  EXPECT_EQ(kept.file, folder / "QOX-setup.exe") << kept.failure;
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_TRUE(progress.empty());

  QByteArray wrong = installer;
  // Flips one bit and keeps the length, so the size check passes and only the digest can tell the
  // file is wrong.
  wrong[1000] = static_cast<char>(wrong[1000] ^ 1);
  temp.write("qox-update/QOX-setup.exe", wrong.toStdString());
  const DownloadOutcome fetched = download(release);
  ASSERT_EQ(fetched.file, folder / "QOX-setup.exe") << fetched.failure;
  // One in total: the earlier call, which kept the file, made no request.
  EXPECT_EQ(server.requestCount(), 1);
  EXPECT_EQ(temp.read("qox-update/QOX-setup.exe"), installer.toStdString());
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-setup.exe"});
}

TEST_F(ReleaseDownloadTest, LeftoversGoFirstAndALinkGoesAsItselfWithItsTargetUntouched) {
  temp.write("outside/precious.txt", "keep me");
  temp.write("qox-update/QOX-setup.exe.part", "partial");
  temp.write("qox-update/QOX-1.3.24.exe", "older");
  temp.write("qox-update/stale/inner.txt", "x");
  // The first link points to a file and the second to a directory. Following either during the
  // clearing would delete precious.txt, which the last check would notice.
  if (!qox::testing::makeLink(temp.path() / "outside" / "precious.txt", folder / "precious-link") ||
      !qox::testing::makeLink(temp.path() / "outside", folder / "outside-link", true)) {
    GTEST_SKIP() << qox::testing::kNoLinksHere;
  }
  // The first request waits until the test has looked at the folder.
  TestHttpAnswer held = TestHttpAnswer::ok(installer);
  held.holdHead = true;
  server.setAnswer("/dl/QOX-setup.exe", held);

  // The task runs on without being awaited while runUntil turns the event loop; runTask at the end
  // collects its result.
  auto running = downloadRelease(scheduler, releaseOf(installer, {server.url("/dl/QOX-setup.exe")}),
                                 folder, &client, {});
  ASSERT_TRUE(runUntil([&] { return server.heldAnswers() == 1; }, 10s, &scheduler));
  EXPECT_TRUE(folderEntries().empty()) << "cleared before the first request";
  server.release();
  EXPECT_EQ(runTask(std::move(running), &scheduler), folder / "QOX-setup.exe");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-setup.exe"});
  EXPECT_EQ(temp.read("outside/precious.txt"), "keep me");
}

TEST_F(ReleaseDownloadTest, TheAddressesAreTriedInOrder) {
  // One byte more and one byte less than the release, to test both sides of the size check;
  // otherBytes keeps the length and differs in a single bit.
  QByteArray longer = installer + "x";
  QByteArray shorter = installer.left(installer.size() - 1);
  QByteArray otherBytes = installer;
  otherBytes[5] = static_cast<char>(otherBytes[5] ^ 0x20);
  const QUrl first = server.url("/a/QOX-setup%201.3.26.exe");
  const QUrl second = server.url("/b/renamed.exe");
  // Port 1 on loopback stands for an address where nothing listens, so the connection is refused
  // and no HTTP status arrives.
  const QUrl closed("https://127.0.0.1:1/c/QOX-setup.exe");
  // Built from the error class itself, so the expected text follows its wording.
  const std::string refused =
      TransportError(QNetworkReply::ConnectionRefusedError, "127.0.0.1").text();

  struct Case {
    const char* name;
    std::vector<QUrl> urls;
    // Both paths get an answer in every round, even when a case lists one address. The redirect
    // case needs that, as its single address leads to /b.
    std::vector<TestHttpAnswer> answers;  // for /a and /b
    std::string failure;                  // empty: the file came
    bool final;
  };
  // Failures are joined with "; " in the order of the addresses. One wrong digest makes the whole
  // failure final even if a later address fails with a plain HTTP 500, while 403 and a refused
  // connection together do not. A short body shows up as a mismatch at the end; a long one has its
  // own message.
  const std::vector<Case> cases = {
      {"404, then the file",
       {first, second},
       {answerWith(404, "gone"), TestHttpAnswer::ok(installer)},
       "",
       false},
      {"a long error answer, then the file",
       {first, second},
       {answerWith(404, QByteArray(200'000, 'x')), TestHttpAnswer::ok(installer)},
       "",
       false},
      {"one byte too many, then the file",
       {first, second},
       {TestHttpAnswer::ok(longer), TestHttpAnswer::ok(installer)},
       "",
       false},
      {"a redirect on https, then the file",
       {first},
       {TestHttpAnswer::redirect(302, "/b/renamed.exe"), TestHttpAnswer::ok(installer)},
       "",
       false},
      {"every address fails, one with a wrong digest",
       {first, second},
       {TestHttpAnswer::ok(otherBytes), answerWith(500, "")},
       text(first) + ": ReleaseDownloadException: size or sha256 mismatch; " + text(second) +
           ": ReleaseDownloadException: HTTP 500",
       true},
      {"every address fails with a status or the network",
       {first, closed},
       {answerWith(403, ""), TestHttpAnswer::ok(installer)},
       text(first) + ": ReleaseDownloadException: HTTP 403; " + text(closed) + ": " + refused,
       false},
      {"a shorter body",
       {first},
       {TestHttpAnswer::ok(shorter), TestHttpAnswer::ok(installer)},
       text(first) + ": ReleaseDownloadException: size or sha256 mismatch",
       true},
      {"a body too long",
       {first},
       {TestHttpAnswer::ok(longer), TestHttpAnswer::ok(installer)},
       text(first) + ": ReleaseDownloadException: body larger than the release",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh folder, the file fetched in one round would match in the next and be kept
    // without any request.
    fs::remove_all(folder);
    fs::create_directories(folder);
    server.setAnswer("/a/QOX-setup%201.3.26.exe", c.answers[0]);
    server.setAnswer("/b/renamed.exe", c.answers[1]);
    const DownloadOutcome outcome = download(releaseOf(installer, c.urls));
    EXPECT_EQ(outcome.failure, c.failure.empty() ? "" : "ReleaseDownloadException: " + c.failure);
    EXPECT_EQ(outcome.final, c.final);
    if (c.failure.empty()) {
      // The bytes may have come from /b/renamed.exe, but the name still follows the first address,
      // with its encoded space dropped.
      EXPECT_EQ(outcome.file, folder / "QOX-setup1.3.26.exe") << "named after the first address";
      EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-setup1.3.26.exe"});
      EXPECT_EQ(temp.read("qox-update/QOX-setup1.3.26.exe"), installer.toStdString());
    } else {
      EXPECT_TRUE(folderEntries().empty()) << "no partial file is left";
    }
  }
}

TEST_F(ReleaseDownloadTest, ProgressCountsEveryByteWrittenUpToTheSize) {
  server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(installer));
  const DownloadOutcome outcome = download(releaseOf(installer, {server.url("/dl/QOX-setup.exe")}));
  ASSERT_TRUE(outcome.file) << outcome.failure;
  ASSERT_FALSE(progress.empty());
  // Starting at zero means the first report must already count some bytes, and a repeated or
  // falling count fails.
  std::int64_t last = 0;
  for (const auto& [received, total] : progress) {
    EXPECT_GT(received, last);
    EXPECT_EQ(total, installer.size());
    last = received;
  }
  EXPECT_EQ(last, installer.size());
}

TEST_F(ReleaseDownloadTest, AnAddressThatStopsSendingFailsAfterTheIdleLimit) {
  TestHttpAnswer stalled = TestHttpAnswer::ok(installer);
  // The head is sent and the body held back, so the connection is open but no content arrives.
  stalled.holdBody = true;
  server.setAnswer("/a/QOX-setup.exe", stalled);
  server.setAnswer("/b/QOX-setup.exe", TestHttpAnswer::ok(installer));
  const QUrl first = server.url("/a/QOX-setup.exe");
  auto running =
      downloadRelease(scheduler, releaseOf(installer, {first, server.url("/b/QOX-setup.exe")}),
                      folder, &client, {});
  ASSERT_TRUE(runUntil([&] { return server.heldAnswers() == 1; }, 10s, &scheduler));
  // A condition that never holds turns this into a plain 50 ms run of the real event loop, needed
  // because moving the fake clock alone delivers no network data.
  runUntil([] { return false; }, 50ms, &scheduler);  // the head reaches the client
  // One second short of the limit. The short run that follows gives a premature switch to /b time
  // to show itself before the count is checked.
  scheduler.advance(59s);
  runUntil([] { return false; }, 50ms, &scheduler);
  EXPECT_EQ(server.requestCount("/b/QOX-setup.exe"), 0) << "still waiting within the limit";
  // Completes the 60 s, after which the download gives up on /a and fetches from /b.
  scheduler.advance(1s);
  EXPECT_EQ(runTask(std::move(running), &scheduler), folder / "QOX-setup.exe");
  EXPECT_EQ(server.requestCount("/b/QOX-setup.exe"), 1);

  // Alone, a stalled address gives a failure that another attempt may cure.
  fs::remove_all(folder);
  // The file fetched above would match the release and end the next download without a request, so
  // the folder starts empty again.
  fs::create_directories(folder);
  server.setAnswer("/c/QOX-setup.exe", stalled);
  const QUrl third = server.url("/c/QOX-setup.exe");
  auto alone = downloadRelease(scheduler, releaseOf(installer, {third}), folder, &client, {});
  // Waits for this path's own request, so the answer held earlier for /a cannot satisfy the
  // condition.
  ASSERT_TRUE(
      runUntil([&] { return server.requestCount("/c/QOX-setup.exe") == 1; }, 10s, &scheduler));
  scheduler.advance(60s);
  try {
    runTask(std::move(alone), &scheduler);
    ADD_FAILURE() << "no failure";
  } catch (const ReleaseDownloadException& e) {
    // The message names the address and the kind of failure, so a stall can be told from a status
    // or a mismatch.
    EXPECT_EQ(e.message(), text(third) + ": TimeoutException: no data for 60 s");
    EXPECT_FALSE(e.isFinal());
  }
  EXPECT_TRUE(folderEntries().empty());
  server.release();
}

TEST_F(ReleaseDownloadTest, AnAbortedClientEndsTheDownloadWithoutAFinalFailure) {
  TestHttpAnswer stalled = TestHttpAnswer::ok(installer);
  stalled.holdBody = true;
  server.setAnswer("/a/QOX-setup.exe", stalled);
  server.setAnswer("/b/QOX-setup.exe", TestHttpAnswer::ok(installer));
  auto running = downloadRelease(
      scheduler,
      releaseOf(installer, {server.url("/a/QOX-setup.exe"), server.url("/b/QOX-setup.exe")}),
      folder, &client, {});
  ASSERT_TRUE(runUntil([&] { return server.heldAnswers() == 1; }, 10s, &scheduler));
  // Aborting while the body is held ends the whole download and not just the current address: the
  // message is kAborted alone, without an address, and /b is left untouched although it would have
  // delivered the file.
  client.abort();
  try {
    runTask(std::move(running), &scheduler);
    ADD_FAILURE() << "no failure";
  } catch (const ReleaseDownloadException& e) {
    EXPECT_EQ(e.message(), ReleaseDownloadException::kAborted);
    EXPECT_FALSE(e.isFinal());
  }
  EXPECT_EQ(server.requestCount("/b/QOX-setup.exe"), 0) << "no further address is tried";
  EXPECT_TRUE(folderEntries().empty());
  server.release();
}

TEST_F(ReleaseDownloadTest, TheDefaultClientDoesNotTrustTheTestRoot) {
  server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(installer));
  const QUrl url = server.url("/dl/QOX-setup.exe");
  // With nullptr the download falls back to the platform's trust, which does not include the root
  // made for this run.
  const DownloadOutcome outcome = download(releaseOf(installer, {url}), nullptr);
  EXPECT_EQ(outcome.failure,
            "ReleaseDownloadException: " + text(url) + ": " +
                TransportError(QNetworkReply::SslHandshakeFailedError, "127.0.0.1").text());
  EXPECT_FALSE(outcome.final);
  EXPECT_GE(server.handshakeFailures(), 1);
  // The handshake fails before any HTTP is exchanged, so the server counts a failed handshake but
  // no request.
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ReleaseDownloadTest, AFolderThatIsALinkIsRefusedBeforeAnyRequest) {
  // The fixture has already created a real directory here, and it must go before a link can take
  // its place.
  fs::remove_all(folder);
  fs::create_directories(temp.path() / "elsewhere");
  if (!qox::testing::makeLink(temp.path() / "elsewhere", folder, true)) {
    GTEST_SKIP() << qox::testing::kNoLinksHere;
  }
  temp.write("elsewhere/precious.txt", "keep me");
  server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(installer));
  // The exception reaches the test because download() catches only ReleaseDownloadException.
  EXPECT_THROW(download(releaseOf(installer, {server.url("/dl/QOX-setup.exe")})),
               PlatformStorageError);
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_EQ(temp.read("elsewhere/precious.txt"), "keep me");
}

TEST(ReleaseFileNameTest, TheLastSegmentOfTheFirstAddressCleaned) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The last segment is taken before decoding, so %2F does not split it, and the decoded slash is
  // then dropped: a%2Fb.exe gives ab.exe. A result that is empty or begins with a dot becomes
  // QOX-update: ..%2F..%2Fevil.exe would leave "....evil.exe", whereas a leading "a" makes the
  // same name acceptable. Non-ASCII letters are dropped as well, which leaves just ".exe" in one
  // row and "-setup.exe" in another.
  const Case cases[] = {
      {"https://dl.example/QOX-setup.exe", "QOX-setup.exe"},
      {"https://dl.example/releases/QOX-setup%201.3.26.exe", "QOX-setup1.3.26.exe"},
      {"https://dl.example/a%2Fb.exe", "ab.exe"},
      {"https://dl.example/x/..%2F..%2Fevil.exe", "QOX-update"},
      {"https://dl.example/x/a..%2F..%2Fevil.exe", "a....evil.exe"},
      {"https://dl.example/QOX_setup-2.exe?name=other.exe#frag", "QOX_setup-2.exe"},
      {"https://dl.example/dl/", "QOX-update"},
      {"https://dl.example", "QOX-update"},
      {"https://dl.example/.hidden.exe", "QOX-update"},
      {"https://dl.example/%D0%9A%D0%9E%D0%A5.exe", "QOX-update"},
      {"https://dl.example/%D0%9A%D0%9E%D0%A5-setup.exe", "-setup.exe"},
      {"https://dl.example/%2e%2e", "QOX-update"},
  };
  for (const auto& c : cases) {
    // The second address ends in a perfectly usable name, so a result of zzz.exe would show that
    // the wrong address was read.
    const PlatformRelease release{"v", 1, 1, "", {QUrl(c.url), QUrl("https://other/zzz.exe")}};
    EXPECT_EQ(_fileName(release), c.expected) << c.url;
  }
  EXPECT_EQ(_fileName(PlatformRelease{}), "QOX-update") << "no address at all";
}

TEST(ReleaseFileMatchesTest, SizeAndDigestOfARegularFile) {
  const qox::testing::TempDir temp;
  const std::string content = "the installer bytes";
  const PlatformRelease release{
      "v", 1, static_cast<std::int64_t>(content.size()), common::sha256Hex(content), {}};
  const fs::path good = temp.write("good.exe", content);
  struct Case {
    fs::path file;
    bool expected;
  };
  // The short file fails on size. The flipped one has the right length and differs only in its
  // last letter, so it needs the digest. A missing path and a directory must give false and not
  // throw.
  std::vector<Case> cases = {
      {good, true},
      {temp.write("short.exe", content.substr(1)), false},
      {temp.write("flipped.exe", "the installer byteS"), false},
      {temp.path() / "missing.exe", false},
      {temp.path(), false},
  };
  // A link to the right file is no regular file (where the system makes links at all).
  if (const fs::path link = temp.path() / "link.exe"; qox::testing::makeLink(good, link)) {
    // Added only if the link could be made, so the other rows still run on systems without links.
    cases.push_back({link, false});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(qox::testing::runTask(releaseFileMatches(c.file, release)), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace qox::core
