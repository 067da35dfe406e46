/*
 * Drives the manifest client against a local HTTPS server and checks the result, the journal lines
 * and the requests that arrive there. The fixture signs catalogs and refusals with a fresh key
 * whose public half goes into the client's trust store, so a test can serve a signed, foreign or
 * plain body and fetch it through one helper. A fake scheduler supplies the time for both the
 * statements and the client's limits, so timeouts are reached by advancing it. After each test the
 * journal is searched for the access key.
 */
#include <gtest/gtest.h>

#include <QNetworkReply>

#include <string>

#include "common/base64url.h"
#include "common/sha256.h"
#include "core/catalog/trusted_catalog_key.h"
#include "core/manifest/manifest_client.h"
#include "core/manifest/manifest_scheme_refused.h"
#include "core/manifest/signed_manifest_refused.h"
#include "core/network/transport_error.h"
#include "core/runtime/time_format.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"
#include "tools/qox-sign/p256_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::FakeScheduler;
using qox::testing::TestHttpAnswer;
using qox::testing::TestHttpsServer;
using qox::testing::TestPki;
using tools::P256KeyPair;
using Json = nlohmann::ordered_json;

// The same id goes into the trust store and into the signed statements. A statement signed by a
// stranger therefore names a known key and fails at the signature check, not at the key lookup.
constexpr const char* kKid = "test-catalog-key";
constexpr const char* kTrustDomain = "test.qox";
// Serves as the last segment of the request path, as the default subject of a signed refusal, and
// as the text that must not turn up in the journal.
constexpr const char* kAccessKey = "AbCdEf_Gh-12345678";
const QByteArray kPath = QByteArray("/app/") + kAccessKey;

// A complete catalog that the client accepts. It sets signedRefusals and lists one source on
// purpose: the signed tests expect both to be kept, while the unsigned test expects the source
// list to come back empty.
Json catalogDocument() {
  return Json::parse(R"({"schema":1,
    "subscription":{"name":"Test","status":"active","up":0,"down":0,"total":0,"expiresAt":0,
                    "resetAt":0},
    "locations":[{"id":"nl","name":"Netherlands","countryCode":"NL","outboundTags":["nl-1"]}],
    "profile":{"singboxVersion":"1.14.0","singbox":{"outbounds":[]}},
    "links":[],"speedTest":{"url":"https://speed.example/","maxBytes":1000},
    "app":{"minVersion":"1.0.0","updateUrl":"https://example.invalid/"},
    "signedRefusals":true,"sources":["https://mirror.example/app/"]})");
}

class ManifestClientTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared. The journal takes its clock from the
  // scheduler and the server gets its certificate from the root, so those two have to come before
  // their users.
  FakeScheduler scheduler;
  EventJournal journal{scheduler.clock()};
  TestPki root = TestPki::root("QOX Test Root");
  TestHttpsServer server{root.issueServer()};
  P256KeyPair signingKey = P256KeyPair::generate();
  DeviceIdentity identity{"0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b", "windows"};

  // Only the two public coordinates enter the store. The issuer and trust domain given here must
  // match those written into the payloads below, or correctly signed statements would not fit the
  // key.
  CatalogTrustStore trustStore(const P256KeyPair& key) const {
    return CatalogTrustStore(
        {TrustedCatalogKey::p256(kKid, "qox", kTrustDomain, common::base64UrlEncode(key.x()),
                                 common::base64UrlEncode(key.y()))});
  }

  // The trust store alone selects the mode: with a key in it the client demands signed catalogs,
  // and with an empty one it reads plain JSON. TLS is the same in both modes, with the fixture's
  // root as the sole accepted authority.
  std::unique_ptr<ManifestClient> makeClient(bool signedMode = true) {
    return std::make_unique<ManifestClient>(
        signedMode ? trustStore(signingKey) : CatalogTrustStore(), identity, journal, scheduler,
        httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}));
  }

  // Statements are dated from the fake time, so their validity does not depend on the date on
  // which the tests run.
  std::int64_t nowMs() const { return toEpochMillis(scheduler.now()); }

  // Builds a signed catalog valid from one minute before the fake present to 86400000 ms, or 24
  // hours, after it. Passing another key pair gives a body that is well formed in every field but
  // carries a signature the trust store cannot confirm.
  std::string envelope(const P256KeyPair& key, Json catalog = catalogDocument()) const {
    Json payload = {{"issuer", "qox"},
                    {"trustDomain", kTrustDomain},
                    {"catalogId", "main"},
                    {"securityEpoch", 2},
                    {"catalogSequence", 41},
                    {"issuedAt", nowMs() - 60000},
                    {"expiresAt", nowMs() + 86400000},
                    {"catalog", std::move(catalog)}};
    return tools::signStatement(payload.dump(), tools::kCatalogType, kKid, key);
  }

  // A refusal is tied to one subscription through the hash of its id. The default matches the key
  // in the request path; another id gives a refusal that is properly signed yet speaks about
  // someone else. It is valid from 1 s before the fake present to one hour after it.
  std::string refusal(const char* purpose, std::string subId = kAccessKey) const {
    Json payload = {{"issuer", "qox"},
                    {"trustDomain", kTrustDomain},
                    {"purpose", purpose},
                    {"subIdHash", common::sha256Hex(subId)},
                    {"issuedAt", nowMs() - 1000},
                    {"expiresAt", nowMs() + 3600000}};
    return tools::signStatement(payload.dump(), tools::kRefusalType, kKid, signingKey);
  }

  static TestHttpAnswer answer(int status, QByteArray contentType, std::string body,
                               qox::testing::TestHeaders extra = {}) {
    TestHttpAnswer a;
    a.status = status;
    a.headers.append({"Content-Type", contentType});
    a.headers.append(extra);
    a.body = QByteArray::fromStdString(body);
    return a;
  }

  // Hands the coroutine and the fake scheduler to the test event loop and returns the finished
  // result. Tests that must act while the request is still open call the client directly and keep
  // the task instead.
  ManifestResult fetch(ManifestClient& client, const QUrl& url, FetchDeadline* deadline = nullptr) {
    return qox::testing::runTask(client.fetch(url, deadline), &scheduler);
  }
  ManifestResult fetch(ManifestClient& client, FetchDeadline* deadline = nullptr) {
    return fetch(client, server.url(QString::fromLatin1(kPath)), deadline);
  }

  // Puts level and message into one string, so a single comparison covers severity, wording, order
  // and the absence of further lines.
  std::vector<std::string> journalLines() const {
    std::vector<std::string> lines;
    for (const auto& e : journal.entries()) {
      lines.push_back(std::string(eventLevelName(e.level)) + " " + e.msg.toStdString());
    }
    return lines;
  }

  // Runs after each test of this fixture, whatever its result. The table test replaces the journal
  // for each case, so there the exact comparison inside the loop covers the lines of the earlier
  // cases.
  void TearDown() override {
    for (const auto& line : journalLines()) {
      EXPECT_EQ(line.find(kAccessKey), std::string::npos) << "the access key reached: " << line;
    }
  }
};

// Gives a readable placeholder for a result that is no failure, so it can be used in the message
// of an assertion whatever the result holds.
std::string failureText(const ManifestResult& result) {
  const auto* failure = std::get_if<ManifestFailure>(&result);
  return failure ? failure->text() : "<no failure>";
}

TEST_F(ManifestClientTest, ASignedCatalogVerifiesAndKeepsItsClaims) {
  const std::string body = envelope(signingKey);
  server.setAnswer(kPath, answer(200, "application/jose", body));
  auto client = makeClient();
  const auto result = fetch(*client);
  const auto* ok = std::get_if<ManifestOk>(&result);
  ASSERT_TRUE(ok) << failureText(result);
  // The raw text is the signed envelope as it was received, not the catalog inside it.
  EXPECT_EQ(ok->raw, body);
  ASSERT_EQ(ok->manifest.locations().size(), 1u);
  EXPECT_EQ(ok->manifest.locations()[0].id, "nl");
  EXPECT_TRUE(ok->manifest.signedRefusals());
  EXPECT_EQ(ok->manifest.sources(), std::vector<std::string>{"https://mirror.example/app/"});
  ASSERT_TRUE(ok->version);
  EXPECT_EQ(ok->version->catalogSequence, 41);
  // This holds only because the fake time stands still between signing the body and this line.
  EXPECT_EQ(ok->issuedAt, fromEpochMillis(nowMs() - 60000));
  EXPECT_EQ(ok->expiresAt, fromEpochMillis(nowMs() + 86400000));
  EXPECT_EQ(journalLines(), std::vector<std::string>{"info catalog GET 127.0.0.1: 200"});

  ASSERT_EQ(server.requestCount(), 1);
  const auto& request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Accept"), "application/jose");
  EXPECT_EQ(request.header("User-Agent"), "QOX/1.0 (+qox-app)");
  EXPECT_EQ(request.header("X-HWID"), "0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(request.header("X-Device-OS"), "windows");
  EXPECT_EQ(request.header("X-QOX-Build"), "2072");
}

// The status decides the kind of refusal, and a signature only adds proof: a 403 or 404 whose
// statement does not verify keeps its meaning but has no signedAt and leaves a warning. The device
// limit header outranks the body, so even a bad statement causes no warning there. Its value must
// be exactly "true"; "True" and "1" count as a plain not found.
TEST_F(ManifestClientTest, MapsEachAnswerOfTheServiceToOneResult) {
  const P256KeyPair stranger = P256KeyPair::generate();
  const std::string bad = "Z.Z.Z";
  enum Kind { ok, inactive, notFound, deviceLimit, failure };
  struct Case {
    const char* name;
    TestHttpAnswer answer;
    Kind kind;
    // Whether the refusal must carry the time from a verified statement. It is compared only for
    // inactive and not found.
    bool signedAt;
    const char* text;     // failure text
    const char* warning;  // the warn line, if any
  } cases[] = {
      {"jose in capitals with a charset",
       answer(200, "APPLICATION/JOSE; charset=utf-8", envelope(signingKey)), ok, false, "",
       nullptr},
      {"unsigned answer in signed mode", answer(200, "application/json", catalogDocument().dump()),
       failure, false,
       "ManifestFormatException: signed manifest refused: encoding: the server sent an unsigned "
       "manifest",
       "catalog GET 127.0.0.1 failed: ManifestFormatException: signed manifest refused: encoding: "
       "the server sent an unsigned manifest"},
      {"signed by a stranger", answer(200, "application/jose", envelope(stranger)), failure, false,
       "ManifestFormatException: signed manifest refused: signature: signature does not verify",
       "catalog GET 127.0.0.1 failed: ManifestFormatException: signed manifest refused: "
       "signature: signature does not verify"},
      {"server error", answer(500, "text/plain", "oops"), failure, false,
       "Exception: unexpected manifest status 500", nullptr},
      {"no content", answer(204, "text/plain", ""), failure, false,
       "Exception: unexpected manifest status 204", nullptr},
      {"bad request", answer(400, "text/plain", "no"), failure, false,
       "Exception: unexpected manifest status 400", nullptr},
      {"unauthorised", answer(401, "text/plain", ""), failure, false,
       "Exception: unexpected manifest status 401", nullptr},
      {"too many requests", answer(429, "text/plain", ""), failure, false,
       "Exception: unexpected manifest status 429", nullptr},
      {"signed inactive", answer(403, "application/jose", refusal("subscription-inactive")),
       inactive, true, "", nullptr},
      {"inactive with a bad statement", answer(403, "application/jose", bad), inactive, false, "",
       "catalog GET 127.0.0.1: 403 not signed"},
      {"inactive for another key",
       answer(403, "application/jose", refusal("subscription-inactive", "OtherKey12345")), inactive,
       false, "", "catalog GET 127.0.0.1: 403 not signed"},
      {"inactive as JSON", answer(403, "application/json", "{}"), inactive, false, "", nullptr},
      {"signed not found", answer(404, "application/jose", refusal("subscription-not-found")),
       notFound, true, "", nullptr},
      {"not found signed as inactive",
       answer(404, "application/jose", refusal("subscription-inactive")), notFound, false, "",
       "catalog GET 127.0.0.1: 404 not signed"},
      {"device limit", answer(404, "application/jose", bad, {{"X-Hwid-Limit", "true"}}),
       deviceLimit, false, "", nullptr},
      {"device limit in capitals is not one",
       answer(404, "application/json", "", {{"X-Hwid-Limit", "True"}}), notFound, false, "",
       nullptr},
      {"device limit as a number is not one",
       answer(404, "application/json", "", {{"x-hwid-limit", "1"}}), notFound, false, "", nullptr},
  };
  for (const auto& c : cases) {
    // Without a new journal the exact comparison at the end of the loop would also see the lines
    // of the cases before.
    journal = EventJournal(scheduler.clock());
    server.setAnswer(kPath, c.answer);
    auto client = makeClient();
    const auto result = fetch(*client);
    // Translates the position of the alternative in the result variant into a kind. The list must
    // follow the order of the variant's alternatives, so a change there has to be repeated here.
    const Kind kinds[] = {ok, inactive, notFound, deviceLimit, failure};
    EXPECT_EQ(kinds[result.index()], c.kind) << c.name << ": " << failureText(result);
    if (c.kind == failure) {
      EXPECT_EQ(failureText(result), c.text) << c.name;
    }
    if (const auto* r = std::get_if<ManifestInactive>(&result)) {
      EXPECT_EQ(r->signedAt.has_value(), c.signedAt) << c.name;
    }
    if (const auto* r = std::get_if<ManifestNotFound>(&result)) {
      EXPECT_EQ(r->signedAt.has_value(), c.signedAt) << c.name;
    }
    // The status line is expected for each answer, also for one that is then refused. An unsigned
    // 200 in signed mode thus gives two lines, the info line first and the warning second, while a
    // 500 gives the info line alone.
    std::vector<std::string> expected{"info catalog GET 127.0.0.1: " +
                                      std::to_string(c.answer.status)};
    if (c.warning) expected.push_back(std::string("warn ") + c.warning);
    EXPECT_EQ(journalLines(), expected) << c.name;
  }
}

TEST_F(ManifestClientTest, FollowsThreeRedirectsWithGetAndRefusesAFourth) {
  server.setAnswer("/r1", TestHttpAnswer::redirect(302, server.url("/r2").toEncoded()));
  server.setAnswer("/r2", TestHttpAnswer::redirect(308, "r3"));  // relative to /r2
  server.setAnswer(
      "/r3", TestHttpAnswer::redirect(307, server.url(QString::fromLatin1(kPath)).toEncoded()));
  server.setAnswer(kPath, answer(200, "application/jose", envelope(signingKey)));
  auto client = makeClient();
  const auto followed = fetch(*client, server.url("/r1"));
  EXPECT_TRUE(std::holds_alternative<ManifestOk>(followed)) << failureText(followed);
  // Three redirects, from r1 to r2 to r3 to the catalog, make four requests with the final one.
  EXPECT_EQ(server.requestCount(), 4);
  for (const auto& request : server.requests()) EXPECT_EQ(request.method, "GET");

  server.setAnswer("/r0", TestHttpAnswer::redirect(301, server.url("/r1").toEncoded()));
  const int before = server.requestCount();
  const auto tooMany = fetch(*client, server.url("/r0"));
  EXPECT_EQ(failureText(tooMany), "FormatException: the manifest URL redirects more than 3 times");
  // Starting at r0 adds a fourth hop. The requests for r0, r1, r2 and r3 are sent, then the
  // redirect given by r3 exceeds the limit and its target is not requested, which again makes
  // four.
  EXPECT_EQ(server.requestCount() - before, 4);
}

TEST_F(ManifestClientTest, RefusesRedirectsAwayFromHttpsOrWithoutATarget) {
  struct Case {
    TestHttpAnswer answer;
    const char* text;
    // Marks the failures that must have their own type, so that callers can tell a refused scheme
    // from another malformed answer without reading the text. A missing Location is not one of
    // them.
    bool schemeRefused;
  } cases[] = {
      {TestHttpAnswer::redirect(302, "http://127.0.0.1/app/x"),
       "FormatException: the manifest URL redirects to http, not https", true},
      {TestHttpAnswer::redirect(303, "ftp://127.0.0.1/x"),
       "FormatException: the manifest URL redirects to ftp, not https", true},
      {answer(302, "text/plain", ""), "FormatException: the manifest redirect has no Location",
       false},
  };
  for (const auto& c : cases) {
    server.setAnswer(kPath, c.answer);
    auto client = makeClient();
    const auto result = fetch(*client);
    EXPECT_EQ(failureText(result), c.text);
    // The lookup by type gives null when the failure has another cause. Getting the failure itself
    // throws if the fetch unexpectedly succeeded, which also fails the test.
    EXPECT_EQ(std::get<ManifestFailure>(result).as<ManifestSchemeRefused>() != nullptr,
              c.schemeRefused)
        << c.text;
  }
}

TEST_F(ManifestClientTest, RefusesAPlainHttpUrlWithoutSendingAnything) {
  auto client = makeClient();
  QUrl url = server.url(QString::fromLatin1(kPath));
  // Only the scheme changes; host, port and path still point at the running server. The request
  // count of zero therefore shows that the check comes before any request.
  url.setScheme("http");
  const auto result = fetch(*client, url);
  EXPECT_EQ(failureText(result), "FormatException: the manifest URL is http, not https");
  EXPECT_TRUE(std::get<ManifestFailure>(result).as<ManifestSchemeRefused>());
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_EQ(journalLines(),
            std::vector<std::string>{"warn catalog GET 127.0.0.1 failed: FormatException: the "
                                     "manifest URL is http, not https"});
}

TEST_F(ManifestClientTest, ASpentBudgetAbortsTheRequestAndSendsNoMore) {
  auto held = answer(200, "application/jose", envelope(signingKey));
  // Holding back the head keeps the request open until the budget runs out.
  held.holdHead = true;
  server.setAnswer(kPath, held);
  auto client = makeClient();
  // Three seconds is less than the ten that a network step may take, so the budget is the limit
  // that ends this request.
  FetchDeadline deadline(scheduler, 3s);

  auto task = client->fetch(server.url(QString::fromLatin1(kPath)), &deadline);
  // Time must not move before the server holds the request. If the budget ran out earlier, nothing
  // might have been sent, and the later checks for one request and one abandoned answer would
  // fail.
  ASSERT_TRUE(qox::testing::runUntil([&] { return server.heldAnswers() == 1; }, 10s, &scheduler));
  scheduler.advance(3s);
  const auto result = qox::testing::runTask(std::move(task), &scheduler);
  EXPECT_EQ(failureText(result), "TimeoutException: the catalog fetch ran out of its budget");
  EXPECT_EQ(journalLines(), std::vector<std::string>{"warn catalog GET 127.0.0.1 failed: timeout"});
  // The client's abort reaches the server over a real socket, so the server may notice it only
  // some time after the task has ended.
  EXPECT_TRUE(
      qox::testing::runUntil([&] { return server.abandonedAnswers() == 1; }, 10s, &scheduler));

  // The same deadline is used again and is already spent. The call must fail with the same text,
  // and the count stays at one because no second request goes out.
  const auto again = fetch(*client, &deadline);
  EXPECT_EQ(failureText(again), "TimeoutException: the catalog fetch ran out of its budget");
  EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ManifestClientTest, EachNetworkStepHasTenSeconds) {
  struct Case {
    bool holdHead;
    const char* text;
  } cases[] = {
      {true, "TimeoutException: no answer from the catalog server within 10 seconds"},
      {false, "TimeoutException: the catalog body did not arrive within 10 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto held = answer(200, "application/jose", envelope(signingKey));
    // Exactly one part is held in each case. A held head stalls the first step; otherwise the head
    // goes out and the second step waits for the body.
    held.holdHead = c.holdHead;
    held.holdBody = !c.holdHead;
    server.setAnswer(kPath, held);
    auto client = makeClient();
    // The scheduler is shared by both cases and keeps counting, so the wait below compares with
    // the count at this point and not with zero.
    const auto timersBefore = scheduler.timersMade();
    // No deadline is passed, so the limit of the single step is the one that ends the fetch.
    auto task = client->fetch(server.url(QString::fromLatin1(kPath)));
    // Each step makes its own timer: the body step's exists once the head has reached the
    // client, which may be a little after the server holds the body.
    const std::uint64_t steps = c.holdHead ? 1 : 2;
    ASSERT_TRUE(qox::testing::runUntil(
        [&] { return server.heldAnswers() == 1 && scheduler.timersMade() == timersBefore + steps; },
        10s, &scheduler));
    scheduler.advance(10s - 1ms);
    EXPECT_FALSE(qox::testing::runUntil([] { return false; }, 20ms, &scheduler));
    scheduler.advance(1ms);
    const auto result = qox::testing::runTask(std::move(task), &scheduler);
    EXPECT_EQ(failureText(result), c.text);
    // Lets go of the held answer, since the next case waits until exactly one is held.
    server.release();
  }
}

TEST_F(ManifestClientTest, TransportFailuresNameTheHostButNeverThePath) {
  // This root is not among those the client accepts. The second server offers a correctly signed
  // catalog, so the failure can come only from its certificate.
  TestPki otherRoot = TestPki::root("Unrelated Root");
  TestHttpsServer stranger{otherRoot.issueServer()};
  stranger.setAnswer(kPath, answer(200, "application/jose", envelope(signingKey)));
  auto client = makeClient();
  const auto refused = fetch(*client, stranger.url(QString::fromLatin1(kPath)));
  EXPECT_EQ(failureText(refused), "ClientException: TLS handshake failed (127.0.0.1)");
  EXPECT_TRUE(std::get<ManifestFailure>(refused).as<TransportError>());

  QUrl closed = stranger.url(QString::fromLatin1(kPath));
  closed.setPort(1);  // nothing listens there
  const auto unreachable = fetch(*client, closed);
  EXPECT_EQ(failureText(unreachable), "ClientException: connection refused (127.0.0.1)");
  // Neither attempt got an HTTP answer, so there is no info line with a status. The journal gives
  // the transport message without the exception name that the failure text puts in front.
  EXPECT_EQ(journalLines(),
            (std::vector<std::string>{
                "warn catalog GET 127.0.0.1 failed: TLS handshake failed (127.0.0.1)",
                "warn catalog GET 127.0.0.1 failed: connection refused (127.0.0.1)"}));
}

TEST_F(ManifestClientTest, UnsignedModeReadsPlainJson) {
  struct Case {
    const char* name;
    std::string body;
    // Only the start is compared, because the rest of some messages comes from the JSON parser or
    // names the field at fault.
    const char* textStart;  // empty: a manifest
  } cases[] = {
      {"a catalog", catalogDocument().dump(), ""},
      {"not JSON", "{oops", "ManifestFormatException: manifest body is not JSON: "},
      {"a list", "[1]", "ManifestFormatException: manifest body is not a JSON object"},
      {"a field missing", R"({"schema":1})", "ManifestFormatException: "},
  };
  for (const auto& c : cases) {
    server.setAnswer(kPath, answer(200, "application/json", c.body));
    auto client = makeClient(false);
    const auto result = fetch(*client);
    if (*c.textStart == 0) {
      const auto* ok = std::get_if<ManifestOk>(&result);
      ASSERT_TRUE(ok) << c.name << ": " << failureText(result);
      // Version and validity are claims of the signed envelope, so a plain catalog has none of
      // them.
      EXPECT_FALSE(ok->version || ok->issuedAt || ok->expiresAt) << c.name;
      // The served document does list a source, but without a signature the client is expected to
      // drop it.
      EXPECT_TRUE(ok->manifest.sources().empty()) << c.name;
    } else {
      EXPECT_EQ(failureText(result).rfind(c.textStart, 0), 0u)
          << c.name << ": " << failureText(result);
    }
  }
  EXPECT_EQ(server.requests().back().header("Accept"), "application/json");

  server.setAnswer(kPath, answer(403, "application/jose", refusal("subscription-inactive")));
  auto client = makeClient(false);
  const auto inactive = fetch(*client);
  ASSERT_TRUE(std::holds_alternative<ManifestInactive>(inactive));
  EXPECT_FALSE(std::get<ManifestInactive>(inactive).signedAt);  // nothing is checked unsigned
}

TEST_F(ManifestClientTest, DecodesTheBodyByItsCharset) {
  Json catalog = catalogDocument();
  // This letter lies outside ASCII but within Latin-1, so both encodings can carry it and do so
  // with different bytes.
  catalog["locations"][0]["name"] = "Nederl\u00e4nd";  // ä
  const std::string utf8 = catalog.dump();
  // The letter becomes the single byte E4 here, where UTF-8 uses C3 A4. In the text/plain case
  // those two bytes are read one by one and give two characters.
  const QByteArray latin1 = QString::fromStdString(utf8).toLatin1();
  struct Case {
    QByteArray contentType;
    QByteArray body;
    const char* name;
  } cases[] = {
      {"application/json", QByteArray::fromStdString(utf8), "Nederl\u00e4nd"},
      {"application/json; charset=ISO-8859-1", latin1, "Nederl\u00e4nd"},
      {"application/json; charset=\"utf-8\"", QByteArray::fromStdString(utf8), "Nederl\u00e4nd"},
      // Anything but JSON without a charset reads as Latin-1.
      {"text/plain", QByteArray::fromStdString(utf8), "Nederl\u00c3\u00a4nd"},
  };
  for (const auto& c : cases) {
    TestHttpAnswer a;
    a.headers.append({"Content-Type", c.contentType});
    a.body = c.body;
    server.setAnswer(kPath, a);
    auto client = makeClient(false);
    const auto result = fetch(*client);
    const auto* ok = std::get_if<ManifestOk>(&result);
    ASSERT_TRUE(ok) << c.contentType.constData() << ": " << failureText(result);
    EXPECT_EQ(QString::fromStdString(ok->manifest.locations()[0].name), QString::fromUtf8(c.name))
        << c.contentType.constData();
  }
}

TEST_F(ManifestClientTest, RefusesAnOversizedBodyWhileReadingIt) {
  // The limit is 4194304 bytes, or 4 MiB, and the body exceeds it by 1024. It holds nothing but
  // blanks, which is no valid JSON, so the expected size error also shows that the limit applies
  // before parsing.
  server.setAnswer(kPath, answer(200, "application/json",
                                 std::string(ManifestClient::kMaxBodyBytes + 1024, ' ')));
  auto client = makeClient(false);
  const auto result = fetch(*client);
  EXPECT_EQ(failureText(result), "FormatException: the manifest body is larger than 4194304 bytes");
}

TEST_F(ManifestClientTest, DecodesStoredBodiesWithoutTheNetwork) {
  auto signedClient = makeClient(true);
  auto unsignedClient = makeClient(false);
  const std::string plain = catalogDocument().dump();
  const std::string signedBody = envelope(signingKey);
  const std::string foreign = envelope(P256KeyPair::generate());

  // A stored plain body is accepted even by a client that has a trust store, while the same body
  // from the network is refused. The missing version tells the caller that it was not signed.
  const auto plainInSigned = signedClient->decodeCached(plain);
  ASSERT_TRUE(plainInSigned);
  EXPECT_FALSE(plainInSigned->version);
  const auto verified = signedClient->decodeCached(signedBody);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->version->catalogId, "main");
  EXPECT_EQ(verified->raw, signedBody);
  // A stored body gets the same signature check as a fetched one. Failure is an empty result here,
  // without an error text.
  EXPECT_FALSE(signedClient->decodeCached(foreign));
  EXPECT_FALSE(signedClient->decodeCached("{\"schema\":1}"));
  EXPECT_FALSE(signedClient->decodeCached("{not json"));
  EXPECT_TRUE(unsignedClient->decodeCached(plain));
  // With no key and no JSON to read, a client in unsigned mode gets nothing from a signed body.
  EXPECT_FALSE(unsignedClient->decodeCached(signedBody));
  EXPECT_EQ(server.requestCount(), 0);
}

}  // namespace
}  // namespace qox::core
