#include <gtest/gtest.h>

#include <QStringEncoder>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/account/ios_account_api.h"
#include "app/account/ios_api_error.h"
#include "core/network/pinned_http_client.h"
#include "core/network/transport_error.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/type_error.h"
#include "tests/standins/account-service/account_service_standin.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/test_pki.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qox::testing::AccountServiceStandIn;
using qox::testing::TestHttpAnswer;
using qox::testing::TestPki;

constexpr const char* kAccountEmail = "user@example.com";
constexpr const char* kAccountKey = "AbCdEf_Gh-12345678";
// Placed in scripted replies and passed as a token, so that an error text quoting either one would
// contain it.
constexpr const char* kAccountSecret = "s3cr3t";
// Has the form required of a key operation id, 32 lower-case hexadecimal digits; replies that
// carry any other form are refused.
const std::string kAccountId = "0123456789abcdef0123456789abcdef";
// The exact text of the legal acceptance, spliced into the expected request bodies below. Those
// are compared as text, so member order and spacing count.
const std::string kLegal =
    R"({"dataConsent":true,"termsAccepted":true,"dataRevision":"data-v18/privacy-2026-10-26",)"
    R"("termsRevision":"terms-2026-10-15"})";

// How a call ended: "ok", "<code>/<retryAfter>", "type", "transport" or "timeout". No failure text
// may carry the secret the scripted replies hold.
std::string outcomeOf(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const core::DomainError& e) {
    EXPECT_EQ(std::string(e.what()).find(kAccountSecret), std::string::npos) << e.what();
    // The API error is the one kind that carries details, so its code and delay go into the
    // result: a 429 with a Retry-After of 30 becomes "rate_limited/30". A DomainError of no listed
    // kind returns its own text, which equals no expected outcome and so appears in the failure
    // output. Exceptions that are not DomainErrors pass through and fail the test.
    if (const auto* api = dynamic_cast<const IosApiError*>(&e)) {
      return api->error() + "/" + std::to_string(api->retryAfter());
    }
    if (dynamic_cast<const core::TypeError*>(&e)) return "type";
    if (dynamic_cast<const core::TransportError*>(&e)) return "transport";
    if (dynamic_cast<const core::TimeoutError*>(&e)) return "timeout";
    return std::string("other: ") + e.what();
  }
}

Json access(const char* key = kAccountKey) {
  return Json{{"email", kAccountEmail}, {"key", key},         {"trial", false},
              {"daysLeft", 9},          {"status", "active"}, {"legalRequired", false}};
}

// A client of the stand-in over real TLS on loopback, trusting only the stand-in's test root;
// time runs on a fake scheduler.
class IosAccountApiTest : public ::testing::Test {
 protected:
  // The host can be chosen but the accepted root is always the fixture's own. The test with a
  // server of another root depends on that.
  std::unique_ptr<IosAccountApi> clientOf(const QString& siteHost) {
    return std::make_unique<IosAccountApi>(
        scheduler, core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}), true,
        siteHost);
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return qox::testing::runTask(std::move(task), &scheduler);
  }

  // Answers the next call of the endpoint so.
  void next(const QByteArray& endpoint, TestHttpAnswer answer) {
    service.script(endpoint, 1, std::move(answer));
  }
  static TestHttpAnswer reply(int status, const Json& body,
                              qox::testing::TestHeaders headers = {}) {
    return AccountServiceStandIn::json(status, body, std::move(headers));
  }
  static TestHttpAnswer raw(int status, QByteArray body, QByteArray contentType) {
    // ok() supplies a complete answer whose status is then replaced. The body is sent byte for
    // byte, which allows replies that are not JSON or not UTF-8.
    TestHttpAnswer answer = TestHttpAnswer::ok(std::move(body), std::move(contentType));
    answer.status = status;
    return answer;
  }

  qox::testing::FakeScheduler scheduler;
  TestPki root = TestPki::root("account service root");
  AccountServiceStandIn service{root.issueServer()};
  // Declared last because its initialiser uses service, root and scheduler; it is also destroyed
  // first, before the things it was given.
  std::unique_ptr<IosAccountApi> api = clientOf(service.siteHost());
};

TEST_F(IosAccountApiTest, EachEndpointSendsItsMethodPathHeadersAndBody) {
  service.addAccount(kAccountEmail, kAccountKey);
  const std::string token = service.issueToken(kAccountEmail);
  // A second account for the logout row. Logging out the main token would end the session that the
  // rows after it still use.
  service.addAccount("leaving@example.com", "LeavingKey_123");
  const std::string leaving = service.issueToken("leaving@example.com");
  const std::string receipt(64, 'c');
  api->setAcceptLanguage("ru");
  // The code e-mailed for the row's own request.
  std::string code;
  const auto signInCode = [&] {
    run(api->sendCode(kAccountEmail));
    code = *service.signInCode(kAccountEmail);
  };
  // Wraps a body known in advance. Rows that send a code build their text in a lambda instead,
  // because the code does not exist until the row's call has run.
  const auto text = [](std::string body) { return [body] { return body; }; };

  // The rows share one account and run in order, each relying on the state left by those before
  // it. Verifying without the legal part comes first, while acceptance is still owed. The first
  // rotationStatus must see no operation, rotateOperation needs the code that startRotation had
  // sent, and the status after it finds the operation completed. Deletion comes near the end
  // because it ends the account, and deletionStatus then asks about its receipt.
  const struct {
    const char* name;
    std::function<void()> call;
    QByteArray method;
    QByteArray target;
    // Null means that the request must carry no Authorization header.
    const std::string* bearer;
    bool receiptHeader;
    std::function<std::string()> body;
  } rows[] = {
      {"session", [&] { EXPECT_EQ(run(api->session(token)).key, kAccountKey); }, "GET", "session",
       &token, false, text("")},
      {"legalStatus", [&] { EXPECT_TRUE(run(api->legalStatus(kAccountEmail)).supported()); },
       "POST", "legal/status", nullptr, false, text(R"({"email":"user@example.com"})")},
      {"sendCode", [&] { EXPECT_EQ(run(api->sendCode(kAccountEmail)), 60); }, "POST", "email/start",
       nullptr, false, text(R"({"email":"user@example.com","legal":)" + kLegal + "}")},
      {"verify without legal",
       [&] {
         signInCode();
         const IosSignIn signIn = run(api->verify(kAccountEmail, code, std::nullopt));
         EXPECT_TRUE(service.tokenValid(signIn.token));
         EXPECT_EQ(signIn.access.key, kAccountKey);
         EXPECT_TRUE(signIn.access.legalRequired);
         EXPECT_EQ(signIn.legalReceipt, std::nullopt);
       },
       "POST", "email/verify", nullptr, false,
       [&] { return R"({"email":"user@example.com","code":")" + code + "\"}"; }},
      {"verify with legal",
       [&] {
         signInCode();
         const IosSignIn signIn = run(api->verify(kAccountEmail, code, NativeLegalInput{}));
         EXPECT_FALSE(signIn.access.legalRequired);
         EXPECT_TRUE(signIn.legalReceipt.has_value());
       },
       "POST", "email/verify", nullptr, false,
       [&] {
         return R"({"email":"user@example.com","code":")" + code + R"(","legal":)" + kLegal + "}";
       }},
      {"acceptLegal", [&] { EXPECT_FALSE(run(api->acceptLegal(token)).empty()); }, "POST",
       "legal/accept", &token, false, text(R"({"legal":)" + kLegal + "}")},
      {"browserAccount",
       [&] {
         EXPECT_TRUE(run(api->browserAccount(token))
                         .startsWith("https://" + service.siteHost() + "/account/from-app/#"));
       },
       "POST", "browser", &token, false, text("")},
      {"startRotation", [&] { run(api->startRotation(token)); }, "POST", "key/start", &token, false,
       text("")},
      {"rotationStatus", [&] { EXPECT_EQ(run(api->rotationStatus(token)).state, "not_found"); },
       "GET", "key/rotate/status", &token, false, text("")},
      {"rotateOperation",
       [&] {
         code = *service.keyChangeCode(kAccountEmail);
         const auto operation = run(api->rotateOperation(token, code, kAccountId));
         EXPECT_EQ(operation.state, "completed");
         EXPECT_NE(operation.access->key, kAccountKey);
       },
       "POST", "key/rotate", &token, false,
       [&] { return R"({"code":")" + code + R"(","operationId":")" + kAccountId + "\"}"; }},
      {"rotationStatus of an operation",
       [&] { EXPECT_EQ(run(api->rotationStatus(token, kAccountId)).state, "completed"); }, "GET",
       "key/rotate/status?operationId=" + QByteArray::fromStdString(kAccountId), &token, false,
       text("")},
      {"logout", [&] { run(api->logout(leaving)); }, "POST", "logout", &leaving, false, text("")},
      {"deletionAvailable", [&] { EXPECT_TRUE(run(api->deletionAvailable(token))); }, "GET",
       "delete/access", &token, false, text("")},
      {"delete", [&] { EXPECT_EQ(run(api->deleteAccount(token, receipt)), "deleted"); }, "POST",
       "delete", &token, false, text(R"({"receipt":")" + receipt + "\"}")},
      {"deletionStatus", [&] { EXPECT_EQ(run(api->deletionStatus(receipt)), "deleted"); }, "GET",
       "delete/status", nullptr, true, text("")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.call();
    ASSERT_FALSE(service.requests().isEmpty());
    // The last request is the row's own: the verify rows first send email/start to obtain a code.
    const auto& sent = service.requests().last();
    EXPECT_EQ(sent.method, row.method);
    EXPECT_EQ(sent.target, AccountServiceStandIn::kPrefix + row.target);
    // Expected on every row, including the GET requests and those with an empty body.
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept-Language"), "ru");
    EXPECT_EQ(sent.header("Authorization"),
              row.bearer ? "Bearer " + QByteArray::fromStdString(*row.bearer) : QByteArray());
    EXPECT_EQ(sent.header("X-Deletion-Receipt"),
              row.receiptHeader ? QByteArray::fromStdString(receipt) : QByteArray());
    EXPECT_EQ(sent.body.toStdString(), row.body());
  }
  EXPECT_FALSE(service.tokenValid(leaving)) << "the service ended the session";
  EXPECT_TRUE(service.account(kAccountEmail)->deleted);
}

TEST_F(IosAccountApiTest, StatusesOutsideTheAcceptedOnesFailWithTheServicesCode) {
  service.addAccount(kAccountEmail, kAccountKey);
  const std::string token = service.issueToken(kAccountEmail);
  const Json pending{{"state", "pending"}, {"operationId", kAccountId}};
  const auto session = [&] { run(api->session(token)); };
  const auto rotate = [&] { run(api->rotateOperation(token, "123456", kAccountId)); };
  const auto status = [&] { run(api->rotationStatus(token, kAccountId)); };
  const auto logout = [&] { run(api->logout(token)); };
  const auto keyStart = [&] { run(api->startRotation(token)); };
  // Both redirects point to a path on the same server, one with an absolute and one with a
  // relative Location. A client that followed either would raise the request count checked at the
  // end.
  TestHttpAnswer moved = reply(302, Json{{"error", "moved"}});
  moved.headers.emplaceBack("Location", service.server().url("/elsewhere").toEncoded());
  TestHttpAnswer movedPlain = raw(302, "<html>moved</html>", "text/html");
  movedPlain.headers.emplaceBack("Location", "/elsewhere");
  TestHttpAnswer emptyNoContent = raw(204, "", "application/json");

  // 200, 201 and 202 all pass for an ordinary call such as session, as long as the body is an
  // object. key/rotate is stricter: a pending operation must come with 202, so 201 with pending is
  // refused, and so is 202 with completed. key/rotate/status does not take 202 at all. A 204 fails
  // even for logout, because there is no object to read.
  const struct {
    const char* name;
    QByteArray endpoint;
    TestHttpAnswer answer;
    std::function<void()> call;
    // For other statuses the body's "error" text is passed on as it is, even with a 302 or a 407.
    // An absent or null code becomes server_error, but a number there is a TypeError. A body that
    // is not a JSON object gives server_error whatever the status.
    std::string outcome;
  } cases[] = {
      {"200", "session", reply(200, access()), session, "ok"},
      {"201 without a flag", "session", reply(201, access()), session, "ok"},
      {"202 without a flag", "session", reply(202, access()), session, "ok"},
      {"204 without a body", "logout", emptyNoContent, logout, "server_error/0"},
      {"204 without a body on key/start", "key/start", emptyNoContent, keyStart, "server_error/0"},
      {"200 with a list", "logout", reply(200, Json::array()), logout, "server_error/0"},
      {"200 not JSON", "session", raw(200, "ok", "text/plain"), session, "server_error/0"},
      {"302 with an error is not followed", "session", moved, session, "moved/0"},
      {"302 not JSON", "session", movedPlain, session, "server_error/0"},
      {"202 pending from key/rotate", "key/rotate", reply(202, pending), rotate, "ok"},
      {"202 completed from key/rotate", "key/rotate",
       reply(202, Json{{"state", "completed"}, {"operationId", kAccountId}, {"access", access()}}),
       rotate, "server_error/0"},
      {"201 pending from key/rotate", "key/rotate", reply(201, pending), rotate, "server_error/0"},
      {"202 from key/rotate/status", "key/rotate/status", reply(202, pending), status,
       "server_error/0"},
      {"not_found with an id", "key/rotate/status",
       reply(200, Json{{"state", "not_found"}, {"operationId", kAccountId}}), status,
       "server_error/0"},
      {"400 with a code", "session", reply(400, Json{{"error", "code_invalid"}}), session,
       "code_invalid/0"},
      {"401 with a code", "session", reply(401, Json{{"error", "unauthorized"}}), session,
       "unauthorized/0"},
      {"407 with a code", "session", reply(407, Json{{"error", "proxy"}}), session, "proxy/0"},
      {"500 without a code", "session", reply(500, Json::object()), session, "server_error/0"},
      {"500 with a null code", "session", reply(500, Json{{"error", nullptr}}), session,
       "server_error/0"},
      {"500 with a numeric code", "session", reply(500, Json{{"error", 5}}), session, "type"},
      {"503 not JSON with a Retry-After", "session",
       [] {
         // This body cannot be read as JSON, so the reply ends as a plain server_error and its
         // Retry-After is not carried over: the outcome ends in /0, not /30.
         TestHttpAnswer a = raw(503, "busy", "text/plain");
         a.headers.emplaceBack("Retry-After", "30");
         return a;
       }(),
       session, "server_error/0"},
      {"an access member missing", "session",
       reply(200, Json{{"email", kAccountEmail}, {"token", kAccountSecret}}), session, "type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next(c.endpoint, c.answer);
    EXPECT_EQ(outcomeOf(c.call), c.outcome);
  }
  EXPECT_EQ(service.server().requestCount("/elsewhere"), 0) << "a redirect is never followed";
}

TEST_F(IosAccountApiTest, NeededReplyMembersAreTypeChecked) {
  // These replies have status 200 and are proper objects, so they get past the checks of the test
  // above and fail on a single member, with a TypeError and not server_error. Being optional does
  // not excuse a wrong type: sendCode accepts a reply without retryAfterSeconds but not one that
  // holds the text "30".
  const struct {
    const char* name;
    QByteArray endpoint;
    Json body;
    std::function<void()> call;
    std::string outcome;
  } cases[] = {
      {"verify without a token", "email/verify", access(),
       [&] { run(api->verify(kAccountEmail, "123456", std::nullopt)); }, "type"},
      {"verify with a numeric receipt", "email/verify",
       [] {
         // The access and the token are valid, so the numeric receipt is the only thing that can
         // fail here.
         Json j = access();
         j["token"] = kAccountSecret;
         j["legalReceipt"] = 7;
         return j;
       }(),
       [&] { run(api->verify(kAccountEmail, "123456", std::nullopt)); }, "type"},
      {"acceptLegal without a receipt", "legal/accept", Json::object(),
       [&] { run(api->acceptLegal(kAccountSecret)); }, "type"},
      {"delete with a numeric status", "delete", Json{{"status", 1}},
       [&] { run(api->deleteAccount(kAccountSecret, std::string(64, 'a'))); }, "type"},
      {"deletionStatus without a status", "delete/status", Json::object(),
       [&] { run(api->deletionStatus(std::string(64, 'a'))); }, "type"},
      {"sendCode with a text delay", "email/start", Json{{"retryAfterSeconds", "30"}},
       [&] { run(api->sendCode(kAccountEmail)); }, "type"},
      {"legalStatus with a numeric revision", "legal/status", Json{{"termsRevision", 2026}},
       [&] { run(api->legalStatus(kAccountEmail)); }, "type"},
      {"browser with a numeric url", "browser", Json{{"url", 1}},
       [&] { run(api->browserAccount(kAccountSecret)); }, "type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next(c.endpoint, reply(200, c.body));
    EXPECT_EQ(outcomeOf(c.call), c.outcome);
  }
}

TEST_F(IosAccountApiTest, SmallRepliesReadAsThePartSays) {
  // The default of 60 seconds applies only to an absent or null delay. A 0 from the service is a
  // real value and stays 0.
  const auto delay = [&](const Json& body) {
    next("email/start", reply(200, body));
    return run(api->sendCode(kAccountEmail));
  };
  EXPECT_EQ(delay(Json::object()), 60);
  EXPECT_EQ(delay(Json{{"retryAfterSeconds", nullptr}}), 60);
  EXPECT_EQ(delay(Json{{"retryAfterSeconds", 0}}), 0);
  EXPECT_EQ(delay(Json{{"retryAfterSeconds", 45}}), 45);

  // Only the literal true makes deletion available. The text "true" reads as false and does not
  // throw, unlike the mistyped members in the test above.
  const auto available = [&](const Json& body) {
    next("delete/access", reply(200, body));
    return run(api->deletionAvailable("token"));
  };
  EXPECT_TRUE(available(Json{{"available", true}}));
  EXPECT_FALSE(available(Json{{"available", false}}));
  EXPECT_FALSE(available(Json{{"available", "true"}}));
  EXPECT_FALSE(available(Json::object()));

  // The access members, the token and the receipt lie side by side in one object; verify() splits
  // them into the three parts of IosSignIn.
  next("email/verify", reply(200, [] {
         Json j = access();
         j["token"] = "t-1";
         j["legalReceipt"] = "r-1";
         return j;
       }()));
  const IosSignIn signIn = run(api->verify(kAccountEmail, "123456", NativeLegalInput{}));
  EXPECT_EQ(signIn.token, "t-1");
  EXPECT_EQ(signIn.legalReceipt, "r-1");
  EXPECT_EQ(signIn.access, IosAccess::fromJson(access()));
}

TEST_F(IosAccountApiTest, RetryAfterIsWholeSecondsOrZero) {
  // Only a whole number of seconds is understood. HTTP also allows a date in this header, but that
  // form gives 0, as do a fraction, a word and an absent header. The caller therefore cannot tell
  // a sent "0" from no header.
  const struct {
    const char* header;  // nullptr: none sent
    std::int64_t seconds;
  } cases[] = {
      {"30", 30}, {nullptr, 0},     {"Wed, 21 Oct 2026 07:28:00 GMT", 0}, {"2.5", 0}, {"soon", 0},
      {"0", 0},   {"86400", 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "absent");
    qox::testing::TestHeaders headers;
    if (c.header) headers.emplaceBack("Retry-After", c.header);
    next("email/start", reply(429, Json{{"error", "rate_limited"}}, headers));
    EXPECT_EQ(outcomeOf([&] { run(api->sendCode(kAccountEmail)); }),
              "rate_limited/" + std::to_string(c.seconds));
  }
}

TEST_F(IosAccountApiTest, BodiesAreDecodedByTheirCharset) {
  const QString code = QStringLiteral("код-é");
  // Encodes the whole JSON text, quotes and braces included, so that with UTF-16 even the
  // structure is unreadable unless the charset is applied before parsing.
  const auto encoded = [&](QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding);
    return QByteArray(encoder.encode(QStringLiteral(R"({"error":"%1"})").arg(code)));
  };
  // é is the single byte E9 in Latin-1. Followed by a quote, that byte is not valid UTF-8, so this
  // body tells the two decodings apart.
  const QByteArray latin1 = QByteArray(R"({"error":"caf)") + char(0xE9) + R"("})";
  // A named charset is applied, whether quoted or in capitals. Without one, application/json is
  // read as UTF-8 and other types as Latin-1, and an unknown name also falls back to Latin-1. The
  // row of UTF-8 bytes sent as text/plain shows the effect: к is D0 BA in UTF-8, and as Latin-1
  // those two bytes become Ð and º.
  const struct {
    QByteArray contentType;
    QByteArray body;
    QString error;
  } cases[] = {
      {"application/json", encoded(QStringConverter::Utf8), code},
      {"application/json; charset=\"UTF-8\"", encoded(QStringConverter::Utf8), code},
      {"application/json; charset=utf-16le", encoded(QStringConverter::Utf16LE), code},
      {"application/json; charset=ISO-8859-1", latin1, QStringLiteral("café")},
      {"text/plain", latin1, QStringLiteral("café")},
      {"text/plain", encoded(QStringConverter::Utf8), QStringLiteral("ÐºÐ¾Ð´-Ã©")},
      {"application/json; charset=x-unknown", latin1, QStringLiteral("café")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType.toStdString());
    // With status 400 the decoded "error" text becomes the error code, which brings it into the
    // outcome where it can be compared.
    next("session", raw(400, c.body, c.contentType));
    EXPECT_EQ(outcomeOf([&] { run(api->session("token")); }), c.error.toStdString() + "/0");
  }
}

TEST_F(IosAccountApiTest, ACallTakingTwentySecondsIsAbortedAndLaterCallsStillRun) {
  // Six unanswered calls fill the client's connections to the host; each is aborted when its
  // limit passes, so a seventh call still reaches the service.
  TestHttpAnswer held = reply(200, access());
  // The server receives the request but sends nothing back, not even the status line.
  held.holdHead = true;
  service.script("session", 6, held);
  // runTask() would stay with the first call until it ended. These six have to wait at the same
  // time, so each is started through capture() and leaves its result or exception in its own
  // outcome.
  std::vector<std::shared_ptr<qox::testing::detail::TaskOutcome<IosAccess>>> outcomes;
  std::vector<QCoro::Task<>> runners;
  for (int i = 0; i < 6; ++i) {
    outcomes.push_back(std::make_shared<qox::testing::detail::TaskOutcome<IosAccess>>());
    runners.push_back(
        qox::testing::detail::capture<IosAccess>(api->session("token"), outcomes.back()));
  }
  // The requests travel over real sockets while the limit runs on the fake clock. All six must
  // have reached the server before the clock is moved, or a call could time out without having
  // taken up a connection.
  ASSERT_TRUE(
      qox::testing::runUntil([&] { return service.server().heldAnswers() == 6; }, 10s, &scheduler));
  // 19999 ms and then 1 ms make exactly 20000 ms, so the limit is pinned from both sides.
  scheduler.advance(19999ms);
  for (const auto& outcome : outcomes) EXPECT_FALSE(outcome->done) << "still waiting at 19.999 s";
  scheduler.advance(1ms);
  for (const auto& outcome : outcomes) {
    // Checked before the rethrow, because rethrow_exception() needs a stored exception and an
    // unfinished call has none.
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(outcome->error); }), "timeout");
  }
  // A timeout must also end the HTTP request and not just the caller's wait. The server notices
  // the closed connections a little later, hence the loop.
  ASSERT_TRUE(qox::testing::runUntil([&] { return service.server().abandonedAnswers() == 6; }, 10s,
                                     &scheduler))
      << "the client closed each timed-out request";

  service.addAccount(kAccountEmail, kAccountKey);
  EXPECT_EQ(run(api->session(service.issueToken(kAccountEmail))).key, kAccountKey);
}

TEST_F(IosAccountApiTest, AConnectionClosedWithoutAnAnswerIsATransportFailure) {
  TestHttpAnswer closing;
  closing.closeConnection = true;
  // The HTTP stack itself sends a request again on a fresh connection a few times.
  service.script("session", 10, closing);
  EXPECT_EQ(outcomeOf([&] { run(api->session("token")); }), "transport");
}

TEST_F(IosAccountApiTest, AServerOfAnotherRootIsRefusedBeforeAnyRequest) {
  // This root bears the same name as the accepted one but is created separately. The refusal must
  // therefore rest on the certificate itself and not on its name.
  AccountServiceStandIn stranger{TestPki::root("account service root").issueServer()};
  api = clientOf(stranger.siteHost());
  EXPECT_EQ(outcomeOf([&] { run(api->session("token")); }), "transport");
  // The server may record the failed handshake after the client has already given up, so the test
  // waits for it. The empty request list then shows that the bearer token was never sent.
  ASSERT_TRUE(qox::testing::runUntil([&] { return stranger.server().handshakeFailures() > 0; }));
  EXPECT_TRUE(stranger.requests().isEmpty());
}

TEST_F(IosAccountApiTest, DestroyingTheClientEndsItsCalls) {
  TestHttpAnswer held = reply(200, access());
  held.holdHead = true;
  next("session", held);
  auto outcome = std::make_shared<qox::testing::detail::TaskOutcome<IosAccess>>();
  auto runner = qox::testing::detail::capture<IosAccess>(api->session("token"), outcome);
  ASSERT_TRUE(
      qox::testing::runUntil([&] { return service.server().heldAnswers() == 1; }, 10s, &scheduler));
  // The call is still waiting for its answer when its client goes away. It has to finish with an
  // error, because a coroutine awaiting it would otherwise never resume.
  api.reset();
  ASSERT_TRUE(qox::testing::runUntil([&] { return outcome->done; }, 10s, &scheduler));
  EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(outcome->error); }), "transport");
}

// The service's reply, without a network: the personal-account link check alone.
class ScriptedReplyApi final : public IosAccountApi {
 public:
  // The HTTP client can be null because the _call() below answers in its place.
  ScriptedReplyApi(core::Scheduler& scheduler, const QString& siteHost, bool android = true)
      : IosAccountApi(scheduler, nullptr, android, siteHost) {}
  Json answer;

 protected:
  // Ignores the endpoint and the options and returns a copy of answer, so one object can be asked
  // again after answer is changed.
  QCoro::Task<Json> _call(QByteArray, QString, CallOptions) override { co_return answer; }
};

TEST(PersonalAccountLinkTest, OnlyTheSitesOneTimeLinkPasses) {
  qox::testing::FakeScheduler scheduler;
  const std::string hex(64, 'a');
  const std::string link = "https://qox.example/account/from-app/#qox-login=" + hex;
  // Host, path and scheme must be the site's own. Letter case in the host and an explicit :443
  // make no difference, but another port, user information, http, a longer host that merely begins
  // with the site's name, or a path without its final slash is refused. So is a query, even an
  // empty one made of a bare question mark.
  const struct {
    std::optional<std::string> url;  // none: the member is absent
    // The part after # must be qox-login= and exactly 64 lower-case hexadecimal digits as written.
    // %61 followed by 63 letters would decode to 64 letters, but the text is judged before
    // decoding and fails.
    bool passes;
  } cases[] = {
      {link, true},
      {"https://QOX.Example/account/from-app/#qox-login=" + hex, true},
      {"https://qox.example:443/account/from-app/#qox-login=" + hex, true},
      {"https://qox.example:8443/account/from-app/#qox-login=" + hex, false},
      {"https://qox.example/account/from-app/?#qox-login=" + hex, false},
      {"https://qox.example/account/from-app/?a=1#qox-login=" + hex, false},
      {"https://qox.example/account/from-app/#qox-login=" + std::string(64, 'A'), false},
      {"https://qox.example/account/from-app/#qox-login=" + std::string(63, 'a'), false},
      {"https://qox.example/account/from-app/#qox-login=" + std::string(65, 'a'), false},
      {"https://qox.example/account/from-app/#qox-login=%61" + std::string(63, 'a'), false},
      {"https://qox.example/account/from-app/#other=" + hex, false},
      {"https://qox.example/account/from-app/", false},
      {"https://qox.example/account/from-app#qox-login=" + hex, false},
      {"https://qox.example/account/#qox-login=" + hex, false},
      {"http://qox.example/account/from-app/#qox-login=" + hex, false},
      {"https://user@qox.example/account/from-app/#qox-login=" + hex, false},
      {"https://evil.example/account/from-app/#qox-login=" + hex, false},
      {"https://qox.example.evil.example/account/from-app/#qox-login=" + hex, false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("absent"));
    ScriptedReplyApi api(scheduler, "qox.example");
    // Starting from an empty object leaves the url absent in the nullopt row. That ends as
    // server_error, whereas a numeric url in the earlier table is a TypeError.
    api.answer = Json::object();
    if (c.url) api.answer["url"] = *c.url;
    // For a passing row the link must come back as the service wrote it: QOX.Example keeps its
    // capitals and :443 stays. In a refused row the call throws before the comparison is made.
    const auto outcome = outcomeOf([&] {
      EXPECT_EQ(qox::testing::runTask(api.browserAccount("token"), &scheduler).toStdString(),
                c.url.value_or(""));
    });
    EXPECT_EQ(outcome, c.passes ? "ok" : "server_error/0");
  }
  // A site on its own port (a local stack) issues links on that port.
  ScriptedReplyApi local(scheduler, "localhost:8443");
  // Port 8443 was refused for qox.example above and passes here, because the expected port is
  // taken from the site host the client was given.
  local.answer = Json{{"url", "https://localhost:8443/account/from-app/#qox-login=" + hex}};
  EXPECT_EQ(outcomeOf([&] { qox::testing::runTask(local.browserAccount("token"), &scheduler); }),
            "ok");
  // The other flavour: its own base path and personal-account path.
  ScriptedReplyApi ios(scheduler, "qox.example", false);
  EXPECT_EQ(ios.baseUri().toString(), "https://qox.example/api/account/ios/");
  ios.answer = Json{{"url", "https://qox.example/account/#qox-login=" + hex}};
  EXPECT_EQ(outcomeOf([&] { qox::testing::runTask(ios.browserAccount("token"), &scheduler); }),
            "ok");
  // The link that the first flavour accepts is refused here, so each flavour takes its own path
  // only.
  ios.answer = Json{{"url", link}};
  EXPECT_EQ(outcomeOf([&] { qox::testing::runTask(ios.browserAccount("token"), &scheduler); }),
            "server_error/0");
}

}  // namespace
}  // namespace qox::app
