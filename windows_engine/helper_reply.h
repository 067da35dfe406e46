#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// The helper's decoded reply. Missing or mistyped members are no error: they decode to false,
// 0 or "".
struct HelperReply {
  bool ok = false;       // the member "ok" is exactly true
  bool running = false;  // the member "running" is exactly true
  std::int64_t pid = 0;  // the member "pid" when it is a JSON integer
  std::string error;     // the member "error" when it is a string
  std::string build;     // the member "build" when it is a string

  // Decodes a reply object; other members are ignored.
  static HelperReply fromJson(const nlohmann::ordered_json& object);
  // Decodes the bytes the helper sent: malformed UTF-8 becomes U+FFFD, the text before the
  // first line feed is the reply. Throws HelperUnavailable when there is no line feed or the
  // line is JSON but no object, and the parser's error when it is no JSON at all.
  static HelperReply fromBytes(std::string_view bytes);

  bool operator==(const HelperReply&) const = default;
};

}  // namespace qox::core
