/*
 * Turns the bytes a helper sent into a reply value. The bytes are repaired to valid UTF-8, cut at
 * the first line feed, parsed and checked to be an object; then each member is read leniently, so
 * a wrong type gives that member's default and not an error.
 */
#include "windows_engine/helper_reply.h"

#include <QString>

#include <limits>

#include "windows_engine/helper_unavailable.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

bool isTrue(const Json& object, const char* key) {
  const auto found = object.find(key);
  // The type is checked before get, which would throw on another type; 1 or "true" therefore
  // counts as false.
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::string textOrEmpty(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerOr0(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return 0;
  // The parser stores non-negative integers as unsigned. 9223372036854775808 is one past the
  // signed maximum and gives 0, where a plain conversion would turn it negative.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return 0;
  }
  return found->get<std::int64_t>();
}

}  // namespace

HelperReply HelperReply::fromJson(const Json& object) {
  return HelperReply{isTrue(object, "ok"), isTrue(object, "running"), integerOr0(object, "pid"),
                     textOrEmpty(object, "error"), textOrEmpty(object, "build")};
}

HelperReply HelperReply::fromBytes(std::string_view bytes) {
  // Malformed UTF-8 becomes U+FFFD: a reply is read, never refused for its encoding.
  const std::string text =
      QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
  const auto end = text.find('\n');
  if (end == std::string::npos) throw HelperUnavailable(HelperUnavailable::kNoReply);
  const Json reply = Json::parse(std::string_view(text).substr(0, end));
  if (!reply.is_object()) throw HelperUnavailable(HelperUnavailable::kMalformed);
  return fromJson(reply);
}

}  // namespace qox::core
