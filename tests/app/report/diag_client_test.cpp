// The report upload client against the diagnostics stand-in, over TLS on loopback with a root
// made for the test; time limits on virtual time.
#include "app/report/diag_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/report/diag_url.h"
#include "tests/app/report/diag_client_fixture.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

using namespace testing;

// An empty report string stands for no URL. The report URL puts diag between app and the key:
// /v2/app/Key_0123456789 gives /v2/app/diag/Key_0123456789. User name, password, query and
// fragment are dropped. The key must follow a segment that is exactly app, so /apps/ does not
// count, and a trailing slash leaves an empty key and gives no URL.
TEST(DiagUrlFor, KeepsSchemeHostAndStatedPortAndPutsDiagBeforeTheKey) {
  const struct {
    const char* manifest;
    const char* report;  // "" for none
  } cases[] = {
      {"https://a.example/app/Key_0123456789", "https://a.example/app/diag/Key_0123456789"},
      {"https://a.example:8443/app/Key_0123456789",
       "https://a.example:8443/app/diag/Key_0123456789"},
      {"https://a.example:443/app/Key_0123456789", "https://a.example:443/app/diag/Key_0123456789"},
      {"https://u:p@a.example/v2/app/Key_0123456789?x=1#top",
       "https://a.example/v2/app/diag/Key_0123456789"},
      {"https://[::1]:9443/app/K%2F1", "https://[::1]:9443/app/diag/K%2F1"},
      {"http://a.example/app/Key_0123456789", "http://a.example/app/diag/Key_0123456789"},
      {"https://a.example/Key_0123456789", ""},
      {"https://a.example/app/", ""},
      {"https://a.example/app/Key_0123456789/", ""},
      {"https://a.example/apps/Key_0123456789", ""},
      {"https://a.example", ""},
      {"not a url at all", ""},
  };
  for (const auto& c : cases) {
    const auto url = diagUrlFor(QUrl(QString::fromLatin1(c.manifest)));
    if (*c.report == '\0') {
      EXPECT_EQ(url, std::nullopt) << c.manifest;
    } else {
      ASSERT_TRUE(url) << c.manifest;
      // Fully encoded text keeps K%2F1 as it is; decoded, the slash would read as one more path
      // segment.
      EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.report) << c.manifest;
    }
  }
  EXPECT_EQ(diagStatusUrl(QUrl("https://a.example:8443/app/diag/K1"), kRequestId)
                .toString(QUrl::FullyEncoded)
                .toStdString(),
            "https://a.example:8443/app/diag/K1/status?requestId=" + kRequestId.toStdString());
}

TEST_F(DiagClientTest, SendPostsTheBodyWithTheHeadersInOrder) {
  const DiagResult result = run(client()->send(service.manifestUrl(kKey), body));
  ASSERT_EQ(service.reports().size(), 1);
  EXPECT_EQ(result, sent(service.reports()[0].id));
  EXPECT_EQ(service.reports()[0].body, body);
  EXPECT_EQ(service.reports()[0].report, core::testing::fullReport().toJson());

  const auto& request = service.requests().at(0);
  EXPECT_EQ(request.path, "/app/diag/" + kKey.toLatin1());
  // A vector compares order as well as content, so a header moved, missing or added among those
  // ourHeaders returns fails here.
  EXPECT_EQ(ourHeaders(request),
            (std::vector<std::string>{"Content-Type: application/json", "Content-Encoding: gzip",
                                      "Accept: application/json", "User-Agent: QOX/1.0 (+qox-app)",
                                      "X-HWID: device-7", "X-Device-OS: windows"}));

  // The container's own client carries no identity.
  const DiagResult anonymous =
      run(client({service.base()}, std::nullopt)->send(service.manifestUrl(kKey), body));
  EXPECT_EQ(anonymous, sent(service.reports().at(1).id));
  // A null value means the header is absent; an empty one would not pass.
  EXPECT_TRUE(service.requests().at(1).header("X-HWID").isNull());
  EXPECT_TRUE(service.requests().at(1).header("X-Device-OS").isNull());
}

// The first three URLs have no report URL by the rules of diagUrlFor. The http one does get one
// from it, so here the client itself turns down the scheme. The refusal carries no HTTP status,
// unlike the unknownKey that a 404 gives.
TEST_F(DiagClientTest, SendWithoutAReportUrlSendsNothing) {
  const QString port = QString::number(service.port());
  for (const QString& manifest :
       {"https://127.0.0.1:" + port + "/" + kKey, "https://127.0.0.1:" + port + "/app/",
        "https://127.0.0.1:" + port + "/app/" + kKey + "/",
        "http://127.0.0.1:" + port + "/app/" + kKey}) {
    EXPECT_EQ(run(client()->send(QUrl(manifest), body)), refused(DiagRefusal::unknownKey))
        << manifest.toStdString();
  }
  EXPECT_EQ(service.requests().size(), 0);
}

// An HTTP answer ends the send whatever its status; a failure of the network is what leads on to
// the second base. A 200 counts as sent even when no id can be read from it: a numeric id or a
// body that is not JSON gives an empty id.
TEST_F(DiagClientTest, SendMapsEveryAnswerAndTriesNoOtherBase) {
  const struct {
    const char* name;
    DiagScript script;
    DiagResult result;
  } cases[] = {
      {"200 without JSON", DiagScript::answer(200, "thanks"), sent("")},
      {"200 with a numeric id", DiagScript::answer(200, R"({"id":7})"), sent("")},
      {"200 with any id text", DiagScript::answer(200, R"({"id":"x"})"), sent("x")},
      {"400", DiagScript::answer(400), refused(DiagRefusal::rejected, 400)},
      {"413", DiagScript::answer(413), refused(DiagRefusal::rejected, 413)},
      {"404", DiagScript::answer(404), refused(DiagRefusal::unknownKey, 404)},
      {"409 conflict", DiagScript::answer(409, R"({"error":"idempotency_conflict"})"),
       refused(DiagRefusal::moving, 409)},
      {"429", DiagScript::answer(429), refused(DiagRefusal::tooOften, 429)},
      {"500", DiagScript::answer(500), refused(DiagRefusal::unavailable, 500)},
      // Qt reports a 407 as a proxy failure; sent by the service itself it is its answer.
      {"407 from the service", DiagScript::answer(407), refused(DiagRefusal::unavailable, 407)},
      {"302 not followed", DiagScript::redirect(302, "/app/diag/other"),
       refused(DiagRefusal::unavailable, 302)},
  };
  for (const auto& c : cases) {
    // A new fallback for each case starts its request count at zero, while service is shared by
    // the cases and needs the count taken before the send.
    DiagService fallback(root.issueServer());
    service.scriptPosts({c.script});
    const int before = static_cast<int>(service.requests().size());
    const auto sender = client({service.base(), fallback.base()});
    EXPECT_EQ(run(sender->send(service.manifestUrl(kKey), body)), c.result) << c.name;
    // Exactly one request also proves that the 302 was not followed, since its target is on this
    // same service.
    EXPECT_EQ(service.requests().size(), before + 1) << c.name;
    EXPECT_EQ(fallback.requests().size(), 0) << c.name;
  }
  EXPECT_EQ(service.reports().size(), 0);
}

// The manifest URL lies under the first base, which lets the client rebuild it under the second
// with the same key.
TEST_F(DiagClientTest, SendFallsOverToTheOtherBaseOnlyWhenTheNetworkFails) {
  // The primary presents a certificate of another root: the TLS handshake fails.
  TestHttpsServer stranger(TestPki::root("QOX stranger root").issueServer());
  const QUrl primary = stranger.url("/app/");
  const auto sender = client({primary, service.base("localhost")});
  const QUrl manifest = stranger.url("/app/" + kKey);

  const DiagResult result = run(sender->send(manifest, body));
  ASSERT_EQ(service.reports().size(), 1);
  EXPECT_EQ(result, sent(service.reports()[0].id));
  EXPECT_GE(stranger.handshakeFailures(), 1);
  EXPECT_EQ(service.reports()[0].key, kKey.toLatin1());

  // A manifest URL on no built-in base has no mirror.
  const auto alone = client({service.base()});
  EXPECT_EQ(run(alone->send(manifest, body)), refused(DiagRefusal::network));
  // Both bases failing.
  service.scriptPosts({DiagScript::storeThenDrop(), DiagScript::storeThenDrop(),
                       DiagScript::storeThenDrop(), DiagScript::storeThenDrop()});
  // The primary still fails its handshake, and the fallback takes the post but drops the
  // connection before answering. Four drops are scripted, so a repeated post meets the same
  // failure.
  EXPECT_EQ(run(sender->send(manifest, body)), refused(DiagRefusal::network));
}

TEST_F(DiagClientTest, HeadAndBodyLimitsRunOnTheSchedulersClock) {
  // The head held past 20 s gives up on the primary; the fallback answers.
  DiagService fallback(root.issueServer(), {kKey.toLatin1()});
  service.scriptPosts({DiagScript::holdHead()});
  const auto sender = client({service.base(), fallback.base()});
  Started<DiagResult> sending(sender->send(service.manifestUrl(kKey), body));
  // The clock may move only once the service holds the answer; advanced earlier, the time could
  // pass before the wait for the head had begun.
  ASSERT_TRUE(qox::testing::runUntil([&] { return service.heldAnswers() == 1; }, 10s, &scheduler));
  scheduler.advance(20s - 1ms);
  // The 50 ms are real time, given to the sockets so that a send ending too early would show.
  EXPECT_FALSE(qox::testing::runUntil([&] { return sending.done(); }, 50ms, &scheduler));
  EXPECT_EQ(fallback.requests().size(), 0);
  scheduler.advance(1ms);
  ASSERT_TRUE(qox::testing::runUntil([&] { return sending.done(); }, 10s, &scheduler));
  EXPECT_EQ(sending.result(), sent(fallback.reports().at(0).id));
  EXPECT_TRUE(qox::testing::runUntil([&] { return service.abandonedAnswers() == 1; }));

  // Once the head is in, the body has 20 s of its own.
  DiagScript both = DiagScript::holdHead();
  both.holdBodyUntilRelease = true;
  service.scriptPolls({both});
  const auto native = client();
  Started<DiagResult> polling(
      native->sendNative(service.manifestUrl(kKey), body, kRequestId, owned()));
  ASSERT_TRUE(qox::testing::runUntil([&] { return service.heldAnswers() == 1; }, 10s, &scheduler));
  scheduler.advance(15s);
  // Taken before the release, as the next timer made is the sign that the head has arrived and the
  // body's wait has begun.
  const auto timers = scheduler.timersMade();
  service.release();
  // The body's wait starts when the head arrives.
  ASSERT_TRUE(
      qox::testing::runUntil([&] { return scheduler.timersMade() > timers; }, 10s, &scheduler));
  // 15 s already went to the head, so this stands at 34.999 s in all: a limit shared by head and
  // body would have ended the poll long before.
  scheduler.advance(20s - 1ms);
  EXPECT_FALSE(qox::testing::runUntil([&] { return polling.done(); }, 50ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(qox::testing::runUntil([&] { return polling.done(); }, 10s, &scheduler));
  EXPECT_EQ(polling.result(), refused(DiagRefusal::network));
  EXPECT_EQ(service.posts(), 1);  // the first send's; the native one never posted
}

}  // namespace
}  // namespace qox::app
