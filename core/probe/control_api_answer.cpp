/*
 * Turns a control API answer into JSON and picks single facts out of it. Each reader goes through
 * json(), which throws on malformed text; two of them catch that, while firstMemberBesides lets it
 * through, so its callers must be ready to catch.
 */
#include "core/probe/control_api_answer.h"

#include <QString>
#include <QStringDecoder>

#include "core/network/http_body_text.h"

namespace qox::core {

nlohmann::ordered_json ControlApiAnswer::json() const {
  const QByteArray charset = charsetOf(contentType);
  if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
    return nlohmann::ordered_json::parse(body.begin(), body.end());
  }
  QStringDecoder decoder(charset.constData());
  // A charset that Qt does not know is read as UTF-8 instead of failing.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  // The JSON parser expects UTF-8, so text in another charset is converted before parsing.
  const QByteArray text = QString(decoder.decode(body)).toUtf8();
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

std::optional<std::string> answeredVersion(const ControlApiAnswer& answer) {
  if (answer.status != 200) return std::nullopt;
  nlohmann::ordered_json json;
  try {
    json = answer.json();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return std::nullopt;
  std::string text = version->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> firstMemberBesides(const ControlApiAnswer& answer,
                                              const std::string& excluded) {
  if (answer.status != 200) return std::nullopt;
  const nlohmann::ordered_json body = answer.json();
  if (!body.is_object()) return std::nullopt;
  const auto all = body.find("all");
  if (all == body.end() || !all->is_array()) return std::nullopt;
  for (const auto& member : *all) {
    if (member.is_string() && member != excluded) return member.get<std::string>();
  }
  return std::nullopt;
}

bool answeredDelay(const ControlApiAnswer& answer) {
  nlohmann::ordered_json body;
  try {
    body = answer.json();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  const auto delay = body.is_object() ? body.find("delay") : body.end();
  // Only a positive whole number is a delay: 85 passes, while 0, 12.5 and "85" do not. The status
  // is not looked at here, so the caller checks it.
  return delay != body.end() && delay->is_number_integer() && delay->get<std::int64_t>() > 0;
}

}  // namespace qox::core
