/*
 * Takes gzip JSON reports by POST, keeps them in memory and answers status polls about them, with
 * a test's scripts able to replace or alter the answers. Each request enters at _handle, which
 * splits the path into access key and kind, takes the next script of that kind and passes the
 * request to _post or _poll. Both read the same list of stored reports: _post appends to it and
 * looks there for repeats, _poll searches it by request id and access key. The inflater stands
 * apart from the class and caps how much one body can expand.
 */
#include "tests/standins/diag-service/diag_service.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <zlib.h>

#include <algorithm>

namespace qox::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr QByteArrayView kPrefix = "/app/diag/";
constexpr QByteArrayView kStatus = "/status";

TestHttpAnswer jsonAnswer(int status, const Json& body) {
  TestHttpAnswer answer =
      TestHttpAnswer::ok(QByteArray::fromStdString(body.dump()), "application/json");
  answer.status = status;
  return answer;
}

TestHttpAnswer error(int status, const char* code) {
  return jsonAnswer(status, Json{{"error", code}});
}

// Decides alone which keys are known when the service was built without a list.
bool isAccessKey(QByteArrayView key) {
  if (key.size() < 8 || key.size() > 64) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool isRequestId(QByteArrayView id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The headers a report must carry.
bool reportHeadersOk(const TestHttpRequest& request) {
  // Comparing the two presence flags accepts both headers or neither; one without the other fails
  // the check.
  const bool hwid = !request.header("X-HWID").isNull();
  const bool os = !request.header("X-Device-OS").isNull();
  return request.header("Content-Type") == "application/json" &&
         request.header("Content-Encoding") == "gzip" &&
         request.header("Accept") == "application/json" &&
         request.header("User-Agent") == "QOX/1.0 (+qox-app)" && hwid == os;
}

// Schema 1 as the first member of an object.
bool isReport(const Json& json) {
  // The ordered JSON type keeps members in document order, so begin() is the first one written:
  // {"schema":1,"a":2} passes, {"a":2,"schema":1} does not. A failed parse yields a value that is
  // no object, so it ends here too.
  return json.is_object() && !json.empty() && json.begin().key() == "schema" &&
         json.begin().value() == 1;
}

}  // namespace

Inflated gunzipBounded(const QByteArray& compressed, qsizetype limit) {
  Inflated result;
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib expect a gzip header and trailer rather than
  // its own format. If the setup fails, the result keeps its default outcome, broken.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return result;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // Input that stops short ends here as well: with nothing left to read, inflate reports a
    // buffer error instead of looping forever.
    if (status != Z_OK && status != Z_STREAM_END) break;
    result.bytes.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    // Checked after each chunk, so the output never outgrows the limit by more than one chunk.
    // With a limit of 1048576, 64 full chunks of 16384 still pass and one byte more is refused.
    if (result.bytes.size() > limit) {
      inflateEnd(&stream);
      result.bytes.clear();
      result.outcome = Inflated::Outcome::tooLarge;
      return result;
    }
  }
  // The stream must end exactly where the input does; bytes after the gzip trailer, even a second
  // gzip member, make the whole input broken.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    result.bytes.clear();
    return result;
  }
  result.outcome = Inflated::Outcome::ok;
  return result;
}

DiagScript DiagScript::answer(int status, QByteArray body) {
  TestHttpAnswer answer = TestHttpAnswer::ok(std::move(body), "application/json");
  answer.status = status;
  // The values go by position: instead, drop, hold head, hold body. Reordering the fields of
  // DiagScript would silently change what each factory here makes.
  return DiagScript{answer, false, false, false};
}

DiagScript DiagScript::redirect(int status, QByteArray location) {
  return DiagScript{TestHttpAnswer::redirect(status, std::move(location)), false, false, false};
}

DiagScript DiagScript::storeThenDrop() { return DiagScript{std::nullopt, true, false, false}; }

DiagScript DiagScript::holdHead() { return DiagScript{std::nullopt, false, true, false}; }

DiagScript DiagScript::holdBody() { return DiagScript{std::nullopt, false, false, true}; }

DiagService::DiagService(const TestServerIdentity& identity, QSet<QByteArray> knownKeys,
                         quint16 port)
    : _server(identity, nullptr, port), _known(std::move(knownKeys)) {
  // The handler captures this, so the service must stay at one address while its server can still
  // call it.
  _server.setHandler([this](const TestHttpRequest& request) { return _handle(request); });
}

QUrl DiagService::base(const QString& host) const { return _server.url("/app/", host); }

QUrl DiagService::manifestUrl(const QString& key, const QString& host) const {
  return _server.url("/app/" + key, host);
}

int DiagService::posts() const {
  return static_cast<int>(std::count_if(requests().begin(), requests().end(),
                                        [](const auto& r) { return r.method == "POST"; }));
}

int DiagService::polls() const {
  return static_cast<int>(std::count_if(requests().begin(), requests().end(),
                                        [](const auto& r) { return r.method == "GET"; }));
}

bool DiagService::_knows(const QByteArray& key) const {
  // Forgotten keys are tested first, so forgetKey wins over both the given list and the pattern.
  if (_unknown.contains(key)) return false;
  return _known.isEmpty() ? isAccessKey(key) : _known.contains(key);
}

TestHttpAnswer DiagService::_scripted(const DiagScript& script, TestHttpAnswer own) {
  own.closeConnection = script.drop;
  own.holdHead = script.holdHeadUntilRelease;
  own.holdBody = script.holdBodyUntilRelease;
  return own;
}

TestHttpAnswer DiagService::_handle(const TestHttpRequest& request) {
  if (!request.path.startsWith(kPrefix)) {
    return otherRequests ? otherRequests(request) : error(404, "not_found");
  }
  // For "/app/diag/abcdefgh/status", dropping the 10-character prefix leaves "abcdefgh/status",
  // and chopping 7 more leaves the key "abcdefgh".
  QByteArray key = request.path.sliced(kPrefix.size());
  const bool status = key.endsWith(kStatus);
  if (status) key.chop(kStatus.size());
  if (key.isEmpty() || key.contains('/')) return error(404, "not_found");

  const bool poll = status && request.method == "GET";
  const bool post = !status && request.method == "POST";
  if (!poll && !post) return error(405, "method_not_allowed");
  QList<DiagScript>& scripts = poll ? _pollScripts : _postScripts;
  // The script is removed before the request is examined further, so a request with an unknown key
  // or a bad body still uses one up. Those refused above with 404 or 405 do not.
  const std::optional<DiagScript> script =
      scripts.isEmpty() ? std::nullopt : std::optional<DiagScript>(scripts.takeFirst());
  // A scripted answer stands in for the service's own handling: nothing is taken.
  if (script && script->instead) return *script->instead;
  // The service's own handling runs before the script is applied, which is why a report is already
  // stored when its connection is dropped and a later poll can find it.
  TestHttpAnswer own = poll ? _poll(key, request) : _post(key, request);
  return script ? _scripted(*script, std::move(own)) : own;
}

TestHttpAnswer DiagService::_post(const QByteArray& key, const TestHttpRequest& request) {
  if (!_knows(key)) return error(404, "unknown_key");
  const QByteArray requestId = request.header("Idempotency-Key");
  if (!requestId.isNull() && !isRequestId(requestId)) return error(400, "bad_idempotency_key");
  if (!reportHeadersOk(request)) return error(400, "bad_headers");
  const Inflated inflated = gunzipBounded(request.body, kInflatedLimit);
  if (inflated.outcome == Inflated::Outcome::tooLarge) return error(413, "too_large");
  if (inflated.outcome == Inflated::Outcome::broken) return error(400, "not_gzip");
  // The last argument turns parse exceptions off; malformed text comes back as a discarded value.
  const Json report = Json::parse(inflated.bytes.begin(), inflated.bytes.end(), nullptr, false);
  if (!isReport(report)) return error(400, "not_a_report");

  if (!requestId.isNull()) {
    for (const DiagStoredReport& stored : _reports) {
      if (stored.requestId != requestId) continue;
      // The compressed bytes are compared, not the JSON, so the same document gzipped differently
      // under one request id is a conflict.
      if (stored.key != key || stored.body != request.body) {
        return error(409, "idempotency_conflict");
      }
      return jsonAnswer(200, Json{{"id", stored.id.toStdString()}});
    }
  }
  // A report without a request id is stored anew each time, even with identical bytes.
  DiagStoredReport stored{_newId(), key, requestId.isNull() ? QByteArray() : requestId,
                          request.body, report};
  _reports.append(stored);
  // Runs after the append, so the hook already sees the report in reports(). A repeat that gets
  // its earlier id does not reach this call.
  if (onStored) onStored(stored);
  return jsonAnswer(200, Json{{"id", stored.id.toStdString()}});
}

TestHttpAnswer DiagService::_poll(const QByteArray& key, const TestHttpRequest& request) {
  if (!_knows(key)) return error(404, "unknown_key");
  const qsizetype question = request.target.indexOf('?');
  const QUrlQuery query(question < 0 ? QString()
                                     : QString::fromLatin1(request.target.sliced(question + 1)));
  const QByteArray requestId = query.queryItemValue("requestId").toLatin1();
  // Requiring a full id also keeps an empty one from matching reports that were stored without
  // any.
  if (!isRequestId(requestId)) return error(400, "bad_request_id");
  for (const DiagStoredReport& stored : _reports) {
    if (stored.requestId == requestId && stored.key == key) {
      return jsonAnswer(200, Json{{"status", "accepted"}, {"id", stored.id.toStdString()}});
    }
  }
  // An id stored under another access key gets this same answer, with status 200.
  return jsonAnswer(200, Json{{"status", "not_found"}});
}

QString DiagService::_newId() const {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    QString id;
    for (int i = 0; i < 8; ++i) {
      // bounded(62) gives 0 to 61, the 26 + 26 + 10 characters, and so never picks the terminating
      // null.
      id += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]);
    }
    const bool taken = std::any_of(_reports.begin(), _reports.end(),
                                   [&](const DiagStoredReport& r) { return r.id == id; });
    if (!taken) return id;
  }
}

}  // namespace qox::testing
