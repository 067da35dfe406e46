/*
 * Runs pinned HTTP clients against a local HTTPS server whose certificates come from authorities
 * generated here. Each test gives the server a chain and the client a list of roots, sends
 * requests, and compares what the client saw with what the server recorded. The server's counts
 * matter as much as the reply: they show whether a refused client sent anything, and whether a
 * connection was reused. The later tests cover redirects, header order, aborted requests and the
 * test server's own scripted answers.
 */
#include "core/network/pinned_http_client.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/network/pinned_network_access_manager.h"
#include "core/network/root_bundle.h"
#include "tests/support/event_loop.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace qox::core {
namespace {

using qox::testing::runUntil;
using qox::testing::TestHttpAnswer;
using qox::testing::TestHttpsServer;
using qox::testing::TestKeyType;
using qox::testing::TestLeafOptions;
using qox::testing::TestPki;
using qox::testing::TestServerIdentity;

// What is left of a reply once it is deleted. The status stays 0 when no HTTP answer came, as
// after a failed handshake.
struct Outcome {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray body;
  QByteArray location;
};

// Waits for the reply to finish on the real event loop and deletes it.
Outcome finish(QNetworkReply* reply) {
  EXPECT_TRUE(runUntil([reply] { return reply->isFinished(); }));
  Outcome outcome;
  outcome.error = reply->error();
  outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Aborting a reply closes it; the body is then left empty instead of reading from a closed
  // device.
  if (reply->isOpen()) outcome.body = reply->readAll();
  outcome.location = reply->rawHeader("Location");
  // Deletion waits for the event loop, after the values above have been copied out.
  reply->deleteLater();
  return outcome;
}

// The authorities the tests draw on, made once per program: keys take a moment.
struct Authorities {
  TestPki trusted = TestPki::root("QOX Test Root");
  TestPki unrelated = TestPki::root("QOX Unrelated Root");
  // Must stay below trusted: members are initialized in the order they are declared, and this one
  // is signed by that root.
  TestPki issuing = trusted.intermediate("QOX Test Issuing CA");
};

// Holds the authorities in a static pointer that is set only while a suite runs, so they may be
// used in test bodies and in SetUp, but not in static initializers.
class PinnedHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = new Authorities; }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  static Authorities* pki;
};
Authorities* PinnedHttpClientTest::pki = nullptr;

// Each row pairs a server chain with the roots the client is given. A refused row must fail in the
// handshake itself, with no request reaching the server, rather than after an answer was received.
TEST_F(PinnedHttpClientTest, AcceptsExactlyTheChainsThatEndInATrustedRoot) {
  using Roots = std::optional<QList<QSslCertificate>>;  // none: the built-in bundle
  struct Case {
    const char* what;
    // Both are functions, so identities and root lists are made only when their row runs. They
    // capture the authorities by reference, which holds because the rows are used up within this
    // test.
    std::function<TestServerIdentity()> server;
    std::function<Roots()> trust;
    bool accepted;
  };
  Authorities& a = *pki;
  const TestPki rsa = TestPki::root("QOX Test RSA Root", TestKeyType::Rsa);
  // Same name as the trusted root, different key.
  const TestPki impostor = TestPki::root("QOX Test Root");
  const std::vector<Case> cases = {
      {"EC chain, root in the bundle", [&] { return a.trusted.issueServer(); },
       [&] { return Roots{{a.trusted.certificate()}}; }, true},
      {"RSA chain, root in the bundle", [&] { return rsa.issueServer({.key = TestKeyType::Rsa}); },
       [&] { return Roots{{rsa.certificate()}}; }, true},
      {"through an intermediate the server sends", [&] { return a.issuing.issueServer(); },
       [&] { return Roots{{a.trusted.certificate()}}; }, true},
      {"root among several in the bundle", [&] { return rsa.issueServer(); },
       [&] {
         return Roots{{a.unrelated.certificate(), rsa.certificate(), a.trusted.certificate()}};
       },
       true},
      {"root missing from the bundle", [&] { return a.trusted.issueServer(); },
       [&] { return Roots{{a.unrelated.certificate()}}; }, false},
      {"chain ending in another root of the same name", [&] { return impostor.issueServer(); },
       [&] { return Roots{{a.trusted.certificate()}}; }, false},
      {"server sends its own root along",
       [&] {
         // The server sends the root that signed its chain, but the client's bundle lacks it. A
         // root that arrives in the handshake must gain no trust from that.
         auto id = a.issuing.issueServer();
         id.intermediates.append(a.trusted.certificate());
         return id;
       },
       [&] { return Roots{{a.unrelated.certificate()}}; }, false},
      {"built-in bundle", [&] { return a.trusted.issueServer(); }, [] { return Roots{}; }, false},
      {"empty bundle", [&] { return a.trusted.issueServer(); },
       [] { return Roots{QList<QSslCertificate>{}}; }, false},
      {"expired leaf",
       [&] {
         return a.trusted.issueServer(
             {.notBefore = -std::chrono::hours(48), .notAfter = -std::chrono::hours(24)});
       },
       [&] { return Roots{{a.trusted.certificate()}}; }, false},
      {"host name mismatch",
       [&] { return a.trusted.issueServer({.dnsNames = {"other.invalid"}, .ipAddresses = {}}); },
       [&] { return Roots{{a.trusted.certificate()}}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpsServer server(c.server());
    server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
    const Roots roots = c.trust();
    // No value selects the overload without arguments, which uses the built-in bundle. An empty
    // list is a value: it goes to the other overload and must trust nothing, rather than fall back
    // to the built-in roots.
    auto client = roots ? httpClientTrustingOnly(*roots) : httpClientTrustingOnly();
    const Outcome outcome = finish(client->get(server.url("/ping")));
    if (c.accepted) {
      EXPECT_EQ(outcome.error, QNetworkReply::NoError);
      EXPECT_EQ(outcome.status, 200);
      EXPECT_EQ(outcome.body, "pong");
      EXPECT_EQ(server.requestCount(), 1);
    } else {
      EXPECT_EQ(outcome.error, QNetworkReply::SslHandshakeFailedError);
      // Zero requests shows that the client gave up before it sent the path or any header.
      EXPECT_EQ(server.requestCount(), 0);
      // The server notes the failed handshake in its own time, which may be after the client's
      // reply has finished, so this waits instead of reading the count at once.
      EXPECT_TRUE(runUntil([&] { return server.handshakeFailures() >= 1; }));
    }
  }
}

// The text mixes comment lines with two certificates, and the server's root is the second. Two
// roots in the configuration and a successful request show that reading goes on past the first
// certificate and the comments.
TEST_F(PinnedHttpClientTest, TheBundleOverloadsReadPemText) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  const QByteArray pem = "# a comment line\n" + pki->unrelated.certificatePem() + "\n# another\n" +
                         pki->trusted.certificatePem();
  EXPECT_EQ(httpClientTrustingOnly(pem)->tlsConfiguration().caCertificates().size(), 2);
  // The temporary client lives to the end of the full expression, and so through the wait inside
  // finish(); the reply depends on the client's manager.
  EXPECT_EQ(finish(httpClientTrustingOnly(pem)->get(server.url("/ping"))).body, "pong");
  EXPECT_EQ(httpClientTrustingOnly()->tlsConfiguration().caCertificates(),
            builtInRootCertificates());
}

// A root the process trusts by default (added to Qt's default configuration) stays out of the
// pinned clients, which trust their bundle only.
class ProcessTrustTest : public PinnedHttpClientTest {
 protected:
  // The default configuration is shared by the whole process, so it is saved here and put back in
  // TearDown; otherwise the added root would leak into later tests.
  void SetUp() override {
    _saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration widened = _saved;
    widened.addCaCertificate(pki->trusted.certificate());
    QSslConfiguration::setDefaultConfiguration(widened);
  }
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(_saved); }

 private:
  QSslConfiguration _saved;
};

TEST_F(ProcessTrustTest, ARootTheProcessTrustsIsRefusedWhenTheBundleLacksIt) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));

  // The control: a plain manager takes the widened default trust and gets through. Without it, the
  // refusals below could come from a broken server as well as from pinning.
  QNetworkAccessManager defaultTrust;
  QNetworkReply* plain = defaultTrust.get(QNetworkRequest(server.url("/ping")));
  EXPECT_EQ(finish(plain).body, "pong");

  EXPECT_EQ(finish(httpClientTrustingOnly()->get(server.url("/ping"))).error,
            QNetworkReply::SslHandshakeFailedError);
  EXPECT_EQ(finish(httpClientTrustingOnly({pki->unrelated.certificate()})->get(server.url("/ping")))
                .error,
            QNetworkReply::SslHandshakeFailedError);
  // The one request is the plain manager's; neither pinned client got as far as sending one.
  EXPECT_EQ(server.requestCount(), 1);
}

// The order matters: the first client's request leaves a connection open, which the second could
// wrongly share. The last request shows that the second client's refusal did not disturb the
// first.
TEST_F(PinnedHttpClientTest, EachClientKeepsItsOwnConnectionsAndTrust) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  auto trusting = httpClientTrustingOnly({pki->trusted.certificate()});
  auto other = httpClientTrustingOnly({pki->unrelated.certificate()});
  EXPECT_NE(&trusting->manager(), &other->manager());
  // The first client's open connection to the host must not carry the second client's request.
  EXPECT_EQ(finish(trusting->get(server.url("/ping"))).body, "pong");
  EXPECT_EQ(finish(other->get(server.url("/ping"))).error, QNetworkReply::SslHandshakeFailedError);
  EXPECT_EQ(finish(trusting->get(server.url("/ping"))).body, "pong");
}

// A connection left idle for the manager's limit is closed; a request within it reuses it.
TEST_F(PinnedHttpClientTest, ClosesAConnectionLeftIdleForTheLimit) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  // This client only supplies its TLS configuration; the requests go through a separate manager
  // with a limit of one second.
  const auto trusting = httpClientTrustingOnly({pki->trusted.certificate()});
  PinnedNetworkAccessManager manager(trusting->tlsConfiguration(), nullptr,
                                     std::chrono::seconds(1));
  EXPECT_EQ(finish(manager.get(QNetworkRequest(server.url("/ping")))).body, "pong");
  EXPECT_EQ(finish(manager.get(QNetworkRequest(server.url("/ping")))).body, "pong");
  // Two requests with one handshake mean that the second used the first's connection.
  EXPECT_EQ(server.handshakesCompleted(), 1);
  EXPECT_EQ(server.openConnections(), 1);
  // The wait may take ten seconds, well over the one-second limit, so a slow machine does not fail
  // the test.
  EXPECT_TRUE(runUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(10)));
}

// A client made at start reads its roots (and so loads the TLS backend) only when it is first
// used, and then once.
TEST_F(PinnedHttpClientTest, TheRootsAreReadAtTheFirstUseOnly) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  int reads = 0;
  // The client is given a function that returns its roots, not the roots themselves; the counter
  // shows when and how often it is called.
  PinnedHttpClient client([&] {
    ++reads;
    return QList<QSslCertificate>{pki->trusted.certificate()};
  });
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(finish(client.get(server.url("/ping"))).body, "pong");
  EXPECT_EQ(finish(client.get(server.url("/ping"))).body, "pong");
  // Asking for the configuration after the requests must give the same roots without another read,
  // so the count below is still 1.
  EXPECT_EQ(client.tlsConfiguration().caCertificates(),
            QList<QSslCertificate>{pki->trusted.certificate()});
  EXPECT_EQ(reads, 1);
}

// Callers can reach the manager directly and pass a request of their own, so the pinning and the
// redirect rule must hold in the manager and not just in the client's get().
TEST_F(PinnedHttpClientTest, RequestsMadeThroughTheManagerArePinnedToo) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  server.setAnswer("/moved", TestHttpAnswer::redirect(302, "/ping"));

  // A request built without any TLS settings asking for redirects to be followed.
  QNetworkRequest request(server.url("/moved"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);

  auto refusing = httpClientTrustingOnly({pki->unrelated.certificate()});
  EXPECT_EQ(finish(refusing->manager().get(request)).error, QNetworkReply::SslHandshakeFailedError);

  auto trusting = httpClientTrustingOnly({pki->trusted.certificate()});
  const Outcome outcome = finish(trusting->manager().get(request));
  // The 302 comes back as it is and /ping is never asked for, although the request's own attribute
  // allows following it.
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(server.requestCount("/ping"), 0);
}

TEST_F(PinnedHttpClientTest, HandsRedirectsBackWithoutFollowingThem) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/target", TestHttpAnswer::ok("moved here"));
  auto client = httpClientTrustingOnly({pki->trusted.certificate()});
  // The answer for /from is replaced in each round, while the count for /target runs over all five
  // codes; a single followed redirect would make it nonzero.
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    server.setAnswer("/from", TestHttpAnswer::redirect(code, server.url("/target").toEncoded()));
    const Outcome outcome = finish(client->get(server.url("/from")));
    EXPECT_EQ(outcome.error, QNetworkReply::NoError);
    EXPECT_EQ(outcome.status, code);
    EXPECT_EQ(outcome.location, server.url("/target").toEncoded());
  }
  EXPECT_EQ(server.requestCount("/target"), 0);
}

// The answer is registered under the path alone, yet the request carries a query. The recorded
// target keeps ?x=1 and the recorded path drops it.
TEST_F(PinnedHttpClientTest, SendsTheCallersHeadersInOrder) {
  TestHttpsServer server(pki->trusted.issueServer());
  server.setAnswer("/app/key_12345", TestHttpAnswer::ok("{}", "application/json"));
  auto client = httpClientTrustingOnly({pki->trusted.certificate()});
  const HttpHeaders headers = {{"Accept", "application/jose"},
                               {"User-Agent", "QOX/1.0 (+qox-app)"},
                               {"X-HWID", "hw-1"},
                               {"X-QOX-Build", "2072"}};
  EXPECT_EQ(finish(client->get(server.url("/app/key_12345?x=1"), headers)).status, 200);

  // Stops the test if nothing was recorded, since first() needs a list that is not empty.
  ASSERT_EQ(server.requestCount(), 1);
  const auto& request = server.requests().first();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/app/key_12345?x=1");
  EXPECT_EQ(request.path, "/app/key_12345");
  QList<QByteArray> sent;
  // Walks the received headers in the order they arrived and keeps those the caller gave, skipping
  // the ones Qt adds, such as Host. Names are matched without regard to case but stored as
  // received, so the comparison below checks spelling as well as order.
  for (const auto& [name, value] : request.headers) {
    for (const auto& [wanted, expected] : headers) {
      if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
        sent.append(name);
        EXPECT_EQ(value, expected) << name.toStdString();
      }
    }
  }
  EXPECT_EQ(sent, (QList<QByteArray>{"Accept", "User-Agent", "X-HWID", "X-QOX-Build"}));
}

TEST_F(PinnedHttpClientTest, AbortsARequestWhoseAnswerIsHeld) {
  TestHttpsServer server(pki->trusted.issueServer());
  TestHttpAnswer held = TestHttpAnswer::ok("late");
  held.holdHead = true;
  server.setAnswer("/slow", held);
  auto client = httpClientTrustingOnly({pki->trusted.certificate()});
  QNetworkReply* reply = client->get(server.url("/slow"));
  // Waits until the server holds the request, so that the abort hits one that is waiting for its
  // answer and not one still connecting.
  ASSERT_TRUE(runUntil([&] { return server.heldAnswers() == 1; }));
  reply->abort();
  // An aborted reply is already finished, so finish() returns without waiting for the server.
  EXPECT_EQ(finish(reply).error, QNetworkReply::OperationCanceledError);
  // The server learns of the dropped connection only through the event loop, hence another wait.
  EXPECT_TRUE(runUntil([&] { return server.abandonedAnswers() == 1; }));
}

TEST_F(PinnedHttpClientTest, TheHeadArrivesBeforeAHeldBody) {
  TestHttpsServer server(pki->trusted.issueServer());
  TestHttpAnswer answer = TestHttpAnswer::ok("the body");
  answer.headDelay = std::chrono::milliseconds(5);
  answer.holdBody = true;
  server.setAnswer("/split", answer);
  auto client = httpClientTrustingOnly({pki->trusted.certificate()});
  QNetworkReply* reply = client->get(server.url("/split"));
  bool head = false;
  // Connecting after get() misses nothing, as the reply's signals come from the event loop, which
  // has not run since. The lambda refers to a local, which outlives the reply's last signal
  // because finish() waits for the end.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] { head = true; });
  // Both conditions are needed: the client has seen the head, and the server is still holding the
  // body.
  ASSERT_TRUE(runUntil([&] { return head && server.heldAnswers() == 1; }));
  EXPECT_FALSE(reply->isFinished());
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  // Lets the held body go; until then the reply could not finish.
  server.release();
  EXPECT_EQ(finish(reply).body, "the body");
}

// The path has two scripted answers and gets three requests: the first gives 503, the second 200,
// and the third repeats the last answer. A path without an answer gives 404.
TEST_F(PinnedHttpClientTest, TheServerPlaysItsScriptAndRecordsBodies) {
  TestHttpsServer server(pki->trusted.issueServer());
  TestHttpAnswer failing = TestHttpAnswer::ok("busy");
  failing.status = 503;
  server.setAnswers("/report", {failing, TestHttpAnswer::ok("taken")});
  auto client = httpClientTrustingOnly({pki->trusted.certificate()});

  std::vector<std::pair<int, QByteArray>> seen;
  for (int i = 0; i < 3; ++i) {
    QNetworkRequest request(server.url("/report"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const Outcome o =
        finish(client->manager().post(request, "{\"n\":" + QByteArray::number(i) + "}"));
    seen.emplace_back(o.status, o.body);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, QByteArray>>{
                      {503, "busy"}, {200, "taken"}, {200, "taken"}}));
  EXPECT_EQ(finish(client->get(server.url("/nothing-here"))).status, 404);
  EXPECT_EQ(server.requestCount("/report"), 3);
  // Index 1 is the second POST, sent with i = 1, so its body must be {"n":1}.
  EXPECT_EQ(server.requests().at(1).method, "POST");
  EXPECT_EQ(server.requests().at(1).body, "{\"n\":1}");
  // The name is given in lower case to show that the recorded headers are found whatever case they
  // were sent in.
  EXPECT_EQ(server.requests().at(1).header("content-type"), "application/json");
}

}  // namespace
}  // namespace qox::core
