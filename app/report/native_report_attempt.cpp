/*
 * Converts a report attempt to and from its stored JSON text, tells whether its age still allows
 * sending, and makes and checks request ids. The bytes travel as base64 and the time as ISO text,
 * and decoding throws on a field that does not fit instead of returning a half-filled attempt;
 * only the refusal mark is read leniently.
 */
#include "app/report/native_report_attempt.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/secure_random.h"
#include "core/catalog/json_access.h"
#include "core/runtime/format_error.h"
#include "core/runtime/time_format.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kAttemptContext = "report attempt";

core::WallTime parseInstant(const std::string& text) {
  const QDateTime parsed = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!parsed.isValid()) throw core::FormatError("report attempt: \"createdAt\" is not a date");
  return core::fromEpochMillis(parsed.toMSecsSinceEpoch());
}

}  // namespace

std::string NativeReportAttempt::encode(std::optional<bool> rejectedMark) const {
  Json json = Json::object();
  json["owner"] = owner;
  json["requestId"] = requestId;
  json["body"] = body.toBase64().toStdString();
  json["createdAt"] = core::toIsoUtc(createdAt);
  // A mark given by the caller wins over the field, so the text of a refused attempt can be
  // written without changing the attempt itself.
  json["rejected"] = rejectedMark.value_or(rejected);
  // Invalid UTF-8 in a string is replaced, where the default handler would throw; -1 keeps the
  // text on one line.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

NativeReportAttempt NativeReportAttempt::decode(std::string_view text) {
  // Parsed without exceptions: the library's parse errors quote the input.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw core::FormatError("report attempt: not a JSON object");
  }
  NativeReportAttempt attempt;
  const Json* requestId = core::json_access::member(json, "requestId");
  // Checked before the other fields, so an object with a bad id gives the "request identity" error
  // even when more is wrong with it.
  if (requestId == nullptr || !requestId->is_string() ||
      !isNativeRequestId(requestId->get<std::string>())) {
    throw core::FormatError("request identity");
  }
  attempt.requestId = requestId->get<std::string>();
  attempt.owner = core::json_access::requiredString(json, "owner", kAttemptContext);
  const std::string body = core::json_access::requiredString(json, "body", kAttemptContext);
  // A stray character fails the read; the lenient default would skip it and yield other bytes than
  // those first sent.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(body),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw core::FormatError("report attempt: \"body\" is not base64");
  attempt.body = std::move(*decoded);
  attempt.createdAt =
      parseInstant(core::json_access::requiredString(json, "createdAt", kAttemptContext));
  const Json* rejected = core::json_access::member(json, "rejected");
  // A missing or non-boolean mark counts as not refused.
  attempt.rejected = rejected != nullptr && rejected->is_boolean() && rejected->get<bool>();
  return attempt;
}

bool NativeReportAttempt::current(core::WallTime now) const {
  // The first test also rules out a negative age, which would pass the second one after the clock
  // was set back.
  return createdAt <= now && now - createdAt < kLifetime;
}

std::string nativeRequestId() {
  std::array<std::uint8_t, 16> bytes{};
  if (!common::secureRandomBytes(bytes)) {
    throw std::runtime_error("the secure random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0x3f adds '3', then 'f', so 16 bytes give the 32 digits that
    // isNativeRequestId asks for.
    id.push_back(kDigits[byte >> 4]);
    id.push_back(kDigits[byte & 0x0f]);
  }
  return id;
}

bool isNativeRequestId(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qox::app
