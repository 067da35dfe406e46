// The idempotent send of a stored report attempt, against the diagnostics stand-in.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/report/diag_client_fixture.h"

namespace qox::app {
namespace {

using namespace testing;

// Stands for the id the stand-in gave the stored report.
const QString kStoredId = "(stored)";

// The rows follow the order of a send: the request id and the manifest URL are checked first, then
// ownership, then a GET asks for the state of the request id, then ownership again, then the POST.
// A refusal at one step must leave the later ones undone, which the expected numbers of polls and
// posts verify.
TEST_F(DiagClientTest, SendNativeFollowsEveryRuleOfTheExchange) {
  // Eight characters, the length the client accepts for an id; the rows with four and nine
  // characters are refused.
  const QString accepted = "AAAAaaa1";
  // Only the comment differs, which is enough for other bytes under the same request id to count
  // as a conflict.
  core::DiagReport other = core::testing::fullReport();
  other.comment = "another report";
  const QByteArray otherBody = core::encodeDiagReport(other);
  // The defaults describe a new report that goes through: one poll, one post, a stored id. A row
  // names only what differs, in the order of the members, as designated initializers require.
  const struct Case {
    const char* name;
    QString requestId = kRequestId;
    const char* manifest = "ok";  // "ok", "http", "no report URL"
    // Answers to the ownership checks in turn, with true once they run out: {true, false} passes
    // the check before the poll and fails the one before the post.
    std::deque<bool> owner = {};
    // A report under the request id before the send: "same" bytes or "other" ones.
    const char* before = "";
    QList<DiagScript> polls = {};
    // The same status can mean something else here than on the poll: 404 is an unknown key for the
    // post but unavailable for the poll. A 409 is split by its body: a conflict over the request
    // id is rejected, anything else means the subscription is moving.
    QList<DiagScript> posts = {};
    DiagResult result = sent(kStoredId);
    // -1 leaves the number unchecked, for the dropped connection, where the network layer's
    // retries decide how many polls arrive.
    int pollsMade = 1;
    int postsMade = 1;
  } cases[] = {
      {.name = "an upper-case request id",
       .requestId = "0123456789ABCDEF0123456789abcdef",
       .result = refused(DiagRefusal::rejected),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "a request id ending in a line feed",
       .requestId = kRequestId + "\n",
       .result = refused(DiagRefusal::rejected),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "a request id of 31 digits and a line feed",
       .requestId = kRequestId.left(31) + "\n",
       .result = refused(DiagRefusal::rejected),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "an http manifest URL",
       .manifest = "http",
       .result = refused(DiagRefusal::rejected),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "a manifest URL without a report URL",
       .manifest = "no report URL",
       .result = refused(DiagRefusal::unknownKey),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "not owned before the poll",
       .owner = {false},
       .result = refused(DiagRefusal::unavailable),
       .pollsMade = 0,
       .postsMade = 0},
      {.name = "not owned after the poll",
       .owner = {true, false},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "a new report"},
      {.name = "already accepted: posted again, the same id", .before = "same"},
      {.name = "the same request id with other bytes",
       .before = "other",
       .result = refused(DiagRefusal::rejected, 409)},
      {.name = "poll 404",
       .polls = {DiagScript::answer(404)},
       .result = refused(DiagRefusal::unavailable, 404),
       .postsMade = 0},
      {.name = "poll 400",
       .polls = {DiagScript::answer(400)},
       .result = refused(DiagRefusal::rejected, 400),
       .postsMade = 0},
      {.name = "poll 429",
       .polls = {DiagScript::answer(429)},
       .result = refused(DiagRefusal::tooOften, 429),
       .postsMade = 0},
      {.name = "poll 302",
       .polls = {DiagScript::redirect(302, "/elsewhere")},
       .result = refused(DiagRefusal::unavailable, 302),
       .postsMade = 0},
      {.name = "poll without JSON",
       .polls = {DiagScript::answer(200, "accepted")},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "poll with a JSON list",
       .polls = {DiagScript::answer(200, R"(["accepted"])")},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "poll with another status",
       .polls = {DiagScript::answer(200, R"({"status":"pending"})")},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "poll accepted with a short id",
       .polls = {DiagScript::answer(200, R"({"status":"accepted","id":"AAAA"})")},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "poll accepted without an id",
       .polls = {DiagScript::answer(200, R"({"status":"accepted"})")},
       .result = refused(DiagRefusal::unavailable),
       .postsMade = 0},
      {.name = "poll accepted A, post answers B",
       .polls = {DiagScript::answer(200, R"({"status":"accepted","id":"AAAAaaa1"})")},
       .posts = {DiagScript::answer(200, R"({"id":"BBBBbbb2"})")},
       .result = refused(DiagRefusal::unavailable)},
      {.name = "poll accepted A, post answers A",
       .polls = {DiagScript::answer(200, R"({"status":"accepted","id":"AAAAaaa1"})")},
       .posts = {DiagScript::answer(200, R"({"id":"AAAAaaa1"})")},
       .result = sent(accepted)},
      {.name = "post 200 without JSON",
       .posts = {DiagScript::answer(200, "ok")},
       .result = refused(DiagRefusal::unavailable)},
      {.name = "post 200 with an id of nine",
       .posts = {DiagScript::answer(200, R"({"id":"AAAAaaaa1"})")},
       .result = refused(DiagRefusal::unavailable)},
      {.name = "post 409 without the conflict",
       .posts = {DiagScript::answer(409, R"({"error":"subscription_moving"})")},
       .result = refused(DiagRefusal::moving, 409)},
      {.name = "post 409 without JSON",
       .posts = {DiagScript::answer(409, "moving")},
       .result = refused(DiagRefusal::moving, 409)},
      {.name = "post 404",
       .posts = {DiagScript::answer(404)},
       .result = refused(DiagRefusal::unknownKey, 404)},
      {.name = "post 413",
       .posts = {DiagScript::answer(413)},
       .result = refused(DiagRefusal::rejected, 413)},
      {.name = "post 429",
       .posts = {DiagScript::answer(429)},
       .result = refused(DiagRefusal::tooOften, 429)},
      {.name = "post 503",
       .posts = {DiagScript::answer(503)},
       .result = refused(DiagRefusal::unavailable, 503)},
      {.name = "the poll's connection dropped",
       .polls = {DiagScript::storeThenDrop(), DiagScript::storeThenDrop(),
                 DiagScript::storeThenDrop()},
       .result = refused(DiagRefusal::network),
       .pollsMade = -1,
       .postsMade = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row starts with no reports and no counts. Its certificate comes from
    // the same root, so the fixture's clients accept it.
    DiagService fresh(root.issueServer(), {kKey.toLatin1()});
    if (*c.before != '\0') {
      const QByteArray earlier = std::string(c.before) == "same" ? body : otherBody;
      // Stored by an earlier send of the same attempt.
      const auto earlierSender = client({fresh.base()});
      ASSERT_TRUE(std::holds_alternative<DiagSent>(
          run(earlierSender->sendNative(fresh.manifestUrl(kKey), earlier, kRequestId, owned()))));
    }
    fresh.scriptPolls(c.polls);
    fresh.scriptPosts(c.posts);
    // Read after the earlier send, which polled and posted too; the differences below then count
    // only the send under test.
    const int pollsBefore = fresh.polls();
    const int postsBefore = fresh.posts();
    QUrl manifest = fresh.manifestUrl(kKey);
    // Only the scheme changes, so the refusal is due to http and not to another host or key.
    if (std::string(c.manifest) == "http") manifest.setScheme("http");
    // The path is cut down to the key alone, from which the client cannot derive a report address.
    if (std::string(c.manifest) == "no report URL") manifest.setPath("/" + kKey);

    DiagResult result =
        run(client({fresh.base()})->sendNative(manifest, body, c.requestId, owned(c.owner)));
    // Resolves the marker: the returned id must be that of the report the service holds. A refusal
    // where success was expected goes to the other branch, and the comparison there prints it.
    if (auto* ok = std::get_if<DiagSent>(&result); ok && c.result == sent(kStoredId)) {
      // One report also in the row where the same bytes were sent before: the repeated post must
      // not store a second copy.
      ASSERT_EQ(fresh.reports().size(), 1);
      EXPECT_EQ(ok->id, fresh.reports()[0].id);
      EXPECT_EQ(fresh.reports()[0].requestId, kRequestId.toLatin1());
      EXPECT_EQ(fresh.reports()[0].body, body);
    } else {
      EXPECT_EQ(result, c.result);
    }
    if (c.pollsMade >= 0) {
      EXPECT_EQ(fresh.polls() - pollsBefore, c.pollsMade);
    }
    EXPECT_EQ(fresh.posts() - postsBefore, c.postsMade);
    // The list includes the earlier send of the "same" and "other" rows. It used the same request
    // id and device, so the same headers are expected of it.
    for (const auto& request : fresh.requests()) {
      if (request.method != "POST") continue;
      // Compares names, values and order, so an additional header of the client's own fails as
      // well.
      EXPECT_EQ(
          ourHeaders(request),
          (std::vector<std::string>{"Idempotency-Key: " + kRequestId.toStdString(),
                                    "Content-Type: application/json", "Content-Encoding: gzip",
                                    "Accept: application/json", "User-Agent: QOX/1.0 (+qox-app)",
                                    "X-HWID: device-7", "X-Device-OS: windows"}));
    }
    // The status request carries the request id in its query instead of a header, and has no
    // content headers because it has no body.
    for (const auto& request : fresh.requests()) {
      if (request.method != "GET") continue;
      EXPECT_EQ(request.target,
                "/app/diag/" + kKey.toLatin1() + "/status?requestId=" + kRequestId.toLatin1());
      EXPECT_EQ(
          ourHeaders(request),
          (std::vector<std::string>{"Accept: application/json", "User-Agent: QOX/1.0 (+qox-app)",
                                    "X-HWID: device-7", "X-Device-OS: windows"}));
      EXPECT_TRUE(request.body.isEmpty());
    }
  }
}

TEST_F(DiagClientTest, AReportStoredButNeverAnsweredIsResentWithTheSameIdAndKey) {
  // The service stores the report and the connection drops before the answer (every retry the
  // network layer makes too).
  service.scriptPosts({DiagScript::storeThenDrop(), DiagScript::storeThenDrop(),
                       DiagScript::storeThenDrop(), DiagScript::storeThenDrop()});
  const auto sender = client();
  // The client sees only a network failure and cannot tell that the report was stored, which is
  // why the attempt has to be repeatable.
  EXPECT_EQ(run(sender->sendNative(service.manifestUrl(kKey), body, kRequestId, owned())),
            refused(DiagRefusal::network));
  // One report although the post may have arrived several times: the retries carry the same
  // request id.
  ASSERT_EQ(service.reports().size(), 1);
  const QString id = service.reports()[0].id;

  // Sent again later: the poll finds it, the post names it again, nothing new is stored.
  service.scriptPosts({});
  EXPECT_EQ(run(sender->sendNative(service.manifestUrl(kKey), body, kRequestId, owned())),
            sent(id));
  EXPECT_EQ(service.reports().size(), 1);
  // Covers both sends and the retries between them: a changed id or changed bytes would make the
  // service see a new report or a conflict.
  for (const auto& request : service.requests()) {
    if (request.method != "POST") continue;
    EXPECT_EQ(request.header("Idempotency-Key"), kRequestId.toLatin1());
    EXPECT_EQ(request.body, body);
  }
  // The poll already reported the report as accepted, yet the exchange still ends with a post that
  // confirms the id.
  EXPECT_EQ(service.requests().back().method, "POST");
  // Two sends with two checks each, before the poll and before the post; the network layer's
  // retries do not ask again.
  EXPECT_EQ(ownerChecks, 4);
}

}  // namespace
}  // namespace qox::app
