// The diagnostics endpoint's answers, read apart from the network.
#include <nlohmann/json.hpp>

#include "app/report/diag_client.h"

namespace qox::app {
namespace {

using ServiceJson = nlohmann::json;

// Exactly `length` characters, each in one of the ranges; no trailing line feed slips through.
bool consistsOf(const QString& text, qsizetype length, bool upperToo) {
  if (text.size() != length) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Both letter ranges hang on upperToo: with it a-z and A-Z pass, without it only a-f, so "g"
    // fails and so does "A".
    const bool ok = (u >= u'0' && u <= u'9') ||
                    (u >= u'a' && u <= u'z' && (upperToo || u <= u'f')) ||
                    (upperToo && u >= u'A' && u <= u'Z');
    if (!ok) return false;
  }
  return true;
}

// ^[a-zA-Z0-9]{8}$
bool isReportId(const QString& text) { return consistsOf(text, 8, true); }

// The body as a JSON object; none for anything else.
std::optional<ServiceJson> jsonObject(const QByteArray& body) {
  // The last argument switches exceptions off, so a malformed or empty body comes back as a
  // discarded value.
  ServiceJson json = ServiceJson::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

DiagResult refused(DiagRefusal refusal, std::optional<int> status = std::nullopt) {
  return DiagRefused{refusal, status};
}

}  // namespace

DiagClient::PollOutcome DiagClient::_readPoll(const Response& poll) {
  if (poll.status != 200) {
    // A 404 is caught before _interpret, which would read it as unknownKey; for the poll it means
    // unavailable.
    if (poll.status == 404) return {refused(DiagRefusal::unavailable, 404), std::nullopt};
    // The status is not 200 here, so _interpret can only refuse: a 429, for one, ends the attempt
    // as tooOften.
    return {_interpret(poll), std::nullopt};
  }
  const std::optional<ServiceJson> answer = jsonObject(poll.body);
  if (!answer) return {refused(DiagRefusal::unavailable), std::nullopt};
  const auto status = answer->find("status");
  const auto id = answer->find("id");
  if (status != answer->end() && *status == "accepted") {
    if (id == answer->end() || !id->is_string()) return {refused(DiagRefusal::unavailable), {}};
    QString acceptedId = QString::fromStdString(id->get<std::string>());
    if (!isReportId(acceptedId)) return {refused(DiagRefusal::unavailable), std::nullopt};
    return {std::nullopt, std::move(acceptedId)};
  }
  // "not_found" is the one status that gives neither an end nor an id, which lets the attempt go
  // on to its post.
  if (status == answer->end() || *status != "not_found") {
    return {refused(DiagRefusal::unavailable), std::nullopt};
  }
  return {};
}

DiagResult DiagClient::_readPost(const Response& post, const std::optional<QString>& acceptedId) {
  if (post.status == 409) {
    const std::optional<ServiceJson> conflict = jsonObject(post.body);
    // A missing "error" reads as null and does not match. Other 409 answers fall through to
    // _interpret and become moving; this one becomes rejected, which DiagReportNotifier takes as
    // final.
    if (conflict && conflict->value("error", ServiceJson()) == "idempotency_conflict") {
      return refused(DiagRefusal::rejected, 409);
    }
  }
  if (post.status == 200) {
    const QString reportId = _reportId(post.body);
    // After a poll that named "aB3dE5f7", an answer with "aB3dE5f8" is refused. The refusal
    // carries no status, so the notifier keeps the attempt and can send it again.
    if (!isReportId(reportId) || (acceptedId && reportId != *acceptedId)) {
      return refused(DiagRefusal::unavailable);
    }
  }
  return _interpret(post);
}

DiagResult DiagClient::_interpret(const Response& response) {
  switch (response.status) {
    case 200:
      // The id is not checked here and is empty when the body has none; _readPost checks its form
      // before it comes this way.
      return DiagSent{_reportId(response.body)};
    case 400:
    case 413:
      return refused(DiagRefusal::rejected, response.status);
    case 404:
      return refused(DiagRefusal::unknownKey, 404);
    case 409:
      return refused(DiagRefusal::moving, 409);
    case 429:
      return refused(DiagRefusal::tooOften, 429);
    default:
      return refused(DiagRefusal::unavailable, response.status);
  }
}

QString DiagClient::_reportId(const QByteArray& body) {
  const std::optional<ServiceJson> json = jsonObject(body);
  if (!json) return {};
  const auto id = json->find("id");
  if (id == json->end() || !id->is_string()) return {};
  return QString::fromStdString(id->get<std::string>());
}

}  // namespace qox::app
