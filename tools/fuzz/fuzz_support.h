#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/utf8.h"
#include "helper/response.h"

// What the fuzz targets share: the check that fails an input, the helper's line splitting and
// the shape every helper reply must have.
namespace qox::fuzz {

// Fails the input (libFuzzer keeps it) unless the condition holds.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// Calls line for each line of text as the helper's server splits it: at line feeds, one
// carriage return before a line feed dropped, a last line without a line feed included.
template <typename Line>
void forEachLine(std::string_view text, Line line) {
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    line(part);
  }
  if (start < text.size()) line(text.substr(start));
}

// Aborts unless the reply encodes as the protocol says: one line, a well-formed UTF-8 JSON
// object with the keys ok, running, pid, error in order and build only at the end, and no "<",
// ">" or "&".
inline void requireWellFormedReply(const helper::response& reply) {
  const std::string encoded = reply.encode();
  require(!encoded.empty() && encoded.back() == '\n');
  require(encoded.find('\n') == encoded.size() - 1);
  require(encoded.find_first_of("<>&") == std::string::npos);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.data());
  require(common::isWellFormedUtf8(common::ByteView(bytes, encoded.size())));
  const auto parsed = nlohmann::ordered_json::parse(encoded, nullptr, false);
  require(parsed.is_object());
  auto key = parsed.begin();
  for (const char* name : {"ok", "running", "pid", "error"}) {
    require(key != parsed.end() && key.key() == name);
    ++key;
  }
  require(key == parsed.end() || (key.key() == "build" && ++key == parsed.end()));
  require(parsed["error"] == reply.Error);
}

}  // namespace qox::fuzz
