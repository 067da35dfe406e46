#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace qox::testing {

// A report the service took.
struct DiagStoredReport {
  QString id;                     // 8 letters and digits
  QByteArray key;                 // the access key of the report URL
  QByteArray requestId;           // the Idempotency-Key; empty without one
  QByteArray body;                // the gzip bytes as posted
  nlohmann::ordered_json report;  // the document they hold
};

// What the service does with the next request of a kind, instead of its own handling.
struct DiagScript {
  // Answer this, taking nothing.
  static DiagScript answer(int status, QByteArray body = {});
  static DiagScript redirect(int status, QByteArray location);
  // Handle the request as usual (a report is stored), then drop the connection unanswered.
  static DiagScript storeThenDrop();
  // Handle it as usual, but wait for release() before the answer's head, or before its body.
  static DiagScript holdHead();
  static DiagScript holdBody();

  std::optional<TestHttpAnswer> instead;
  bool drop = false;
  bool holdHeadUntilRelease = false;
  bool holdBodyUntilRelease = false;
};

// The diagnostics endpoint of the service, over TLS on 127.0.0.1 with a generated identity.
//   POST /app/diag/KEY           the gzip JSON report; 200 {"id": ID}
//   GET  /app/diag/KEY/status?requestId=R
//                                200 {"status": "accepted", "id": ID} or {"status": "not_found"}
// A report must come with Content-Type application/json, Content-Encoding gzip, Accept
// application/json and the app's User-Agent, X-HWID and X-Device-OS together or not at all, and
// must inflate to a JSON object whose first member is "schema": 1 (else 400); more than 1 MiB
// inflated is 413. An Idempotency-Key must be 32 lower-case hexadecimal digits (else 400); a
// report posted again with the same key gets the id it got the first time, and the same key
// with other bytes or on another access key is 409 {"error": "idempotency_conflict"}. A key
// that is not known is 404 {"error": "unknown_key"} on both paths.
class DiagService {
 public:
  static constexpr qsizetype kInflatedLimit = 1024 * 1024;

  // Knows the given access keys; with none, every access key (8 to 64 characters of letters,
  // digits, "_" and "-").
  explicit DiagService(const TestServerIdentity& identity, QSet<QByteArray> knownKeys = {},
                       quint16 port = 0);

  quint16 port() const { return _server.port(); }
  // https://HOST:PORT/app/
  QUrl base(const QString& host = "127.0.0.1") const;
  // https://HOST:PORT/app/KEY
  QUrl manifestUrl(const QString& key, const QString& host = "127.0.0.1") const;

  void forgetKey(const QByteArray& key) { _unknown.insert(key); }
  // The next report posts, and the next status polls, each take one script in turn.
  void scriptPosts(QList<DiagScript> scripts) { _postScripts = std::move(scripts); }
  void scriptPolls(QList<DiagScript> scripts) { _pollScripts = std::move(scripts); }
  // Lets held answers go on.
  void release() { _server.release(); }
  int heldAnswers() const { return _server.heldAnswers(); }

  const QList<DiagStoredReport>& reports() const { return _reports; }
  // Called with each report as it is taken.
  std::function<void(const DiagStoredReport&)> onStored;
  // Answers the requests outside /app/diag/, for a catalog host that shares this server; they
  // get 404 without it.
  std::function<TestHttpAnswer(const TestHttpRequest&)> otherRequests;
  // Every request the server read, in order.
  const QList<TestHttpRequest>& requests() const { return _server.requests(); }
  int posts() const;
  int polls() const;
  // Connections the client closed while an answer was under way.
  int abandonedAnswers() const { return _server.abandonedAnswers(); }

 private:
  TestHttpAnswer _handle(const TestHttpRequest& request);
  TestHttpAnswer _post(const QByteArray& key, const TestHttpRequest& request);
  TestHttpAnswer _poll(const QByteArray& key, const TestHttpRequest& request);
  bool _knows(const QByteArray& key) const;
  // The service's own answer as the script changes it (drop, holds).
  static TestHttpAnswer _scripted(const DiagScript& script, TestHttpAnswer own);
  QString _newId() const;

  TestHttpsServer _server;
  QSet<QByteArray> _known;
  QSet<QByteArray> _unknown;
  QList<DiagScript> _postScripts;
  QList<DiagScript> _pollScripts;
  QList<DiagStoredReport> _reports;
};

// The bytes inflated from one gzip container, when it is whole and holds at most `limit` bytes.
struct Inflated {
  enum class Outcome { ok, broken, tooLarge };
  Outcome outcome = Outcome::broken;
  QByteArray bytes;
};
Inflated gunzipBounded(const QByteArray& compressed, qsizetype limit);

}  // namespace qox::testing
