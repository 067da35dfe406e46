/*
 * Decodes JSON objects into raw member values, and single raw values into strings or integers.
 * Both object functions share one token loop that hands over each member as it is read, so they
 * gather into a local container and replace the caller's only once the whole document has proved
 * well-formed. The views they give point into the caller's json text.
 */
#include "helper/lenient_json.h"

#include <charconv>

#include "helper/helper_text.h"
#include "helper/json_reader.h"

namespace qox::helper {

namespace {

using Kind = JsonReader::Kind;

// Empty means that no member named the field; the decoders then succeed and leave out untouched.
bool isNull(std::string_view raw) { return raw.empty() || raw == "null"; }

// Calls member(name, raw value) for each member of the object json in document order.
template <typename Member>
bool eachMember(std::string_view json, Member member) {
  JsonReader reader(json);
  JsonReader::Token token;
  if (!reader.next(token)) return false;
  if (token.kind == Kind::literal && token.text == "null") {
    return reader.next(token) && token.kind == Kind::end;
  }
  if (token.kind != Kind::beginObject) return false;
  for (;;) {
    if (!reader.next(token)) return false;
    if (token.kind == Kind::endObject) break;
    std::string_view raw;
    if (token.kind != Kind::name || !reader.rawValue(raw) || raw.empty()) return false;
    member(token.text, raw);
  }
  // Text after the closing brace fails the call, though member has already run for every member by
  // then.
  return reader.next(token) && token.kind == Kind::end;
}

}  // namespace

bool lenientFields(std::string_view json, std::span<const std::string_view> fields,
                   std::vector<std::string_view>& values) {
  std::vector<std::string> folded;
  for (const auto field : fields) folded.push_back(lowerCase(field));
  std::vector<std::string_view> found(fields.size());
  const bool ok = eachMember(json, [&](const std::string& name, std::string_view raw) {
    const std::string key = lowerCase(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
      // No early exit, as two fields may fold to one key. A later match overwrites: for the field
      // id, {"Id":1,"ID":2} leaves 2.
      if (folded[i] == key) found[i] = raw;
    }
  });
  if (!ok) return false;
  values = std::move(found);
  return true;
}

bool lenientMembers(std::string_view json, std::map<std::string, std::string_view>& members) {
  std::map<std::string, std::string_view> found;
  const bool ok = eachMember(json, [&](const std::string& name, std::string_view raw) {
    found.insert_or_assign(name, raw);
  });
  if (!ok) return false;
  members = std::move(found);
  return true;
}

bool lenientString(std::string_view raw, std::string& out) {
  if (isNull(raw)) return true;
  JsonReader reader(raw);
  JsonReader::Token token;
  JsonReader::Token last;
  // The second token must be the end, so raw holding more than one string fails.
  if (!reader.next(token) || token.kind != Kind::string || !reader.next(last) ||
      last.kind != Kind::end) {
    return false;
  }
  out = std::move(token.text);
  return true;
}

bool lenientInt64(std::string_view raw, std::int64_t& out) {
  if (isNull(raw)) return true;
  // raw is one JSON value as the reader delimited it: a number without fraction or exponent
  // consists of an optional minus and digits only.
  const std::size_t digits = raw.front() == '-' ? 1 : 0;
  if (raw.size() == digits) return false;
  for (std::size_t i = digits; i < raw.size(); ++i) {
    // Rejects 1.5 at the point and 1e3 at the e, although 1e3 is a whole number.
    if (raw[i] < '0' || raw[i] > '9') return false;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // Only digits are left here, so the error is overflow: 9223372036854775807 passes,
  // 9223372036854775808 fails.
  if (error != std::errc() || end != raw.data() + raw.size()) return false;
  out = value;
  return true;
}

}  // namespace qox::helper
