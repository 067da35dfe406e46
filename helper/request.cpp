/*
 * Decodes a request line by walking the tokens of a single JSON object. Each member name selects a
 * target: the envelope keeps its raw JSON text, the known string fields are decoded by readString,
 * and other members have their value read and dropped. Everything goes into a local request first,
 * so a failure leaves the caller's object unchanged.
 */
#include "helper/request.h"

#include "helper/helper_text.h"
#include "helper/json_reader.h"

namespace qox::helper {

namespace {

using Kind = JsonReader::Kind;

std::string* fieldFor(request& out, std::string_view name) {
  const std::string key = lowerCase(name);
  if (key == "op") return &out.Op;
  if (key == "config_path") return &out.ConfigPath;
  if (key == "selected") return &out.Selected;
  if (key == "path") return &out.Path;
  return nullptr;
}

bool isNullLiteral(std::string_view raw) { return raw == "null"; }

// A complete raw value as a string field: its decoded text, or nothing for null.
bool readString(std::string_view raw, std::string* field) {
  // Succeeds without touching the field, so "start" followed by a repeated member with null stays
  // "start".
  if (isNullLiteral(raw)) return true;
  if (raw.empty() || raw.front() != '"') return false;
  JsonReader reader(raw);
  JsonReader::Token token;
  if (!reader.next(token) || token.kind != Kind::string) return false;
  *field = std::move(token.text);
  return true;
}

}  // namespace

bool request::decode(std::string_view line, request& out) {
  JsonReader reader(line);
  JsonReader::Token token;
  if (!reader.next(token)) return false;
  request decoded;
  if (token.kind == Kind::literal && token.text == "null") {
    // nothing to fill
  } else if (token.kind != Kind::beginObject) {
    return false;
  } else {
    for (;;) {
      if (!reader.next(token)) return false;
      if (token.kind == Kind::endObject) break;
      if (token.kind != Kind::name) return false;
      const bool envelope = lowerCase(token.text) == "envelope";
      std::string* field = envelope ? nullptr : fieldFor(decoded, token.text);
      std::string_view raw;
      // The value is consumed before its member is judged, so the reader stands at the next name
      // or the closing brace even for an unknown member.
      if (!reader.rawValue(raw) || raw.empty()) return false;
      if (envelope) {
        if (!isNullLiteral(raw)) decoded.Envelope.assign(raw);
      } else if (field != nullptr && !readString(raw, field)) {
        return false;
      }
    }
  }
  // The reader must report its end here; a second value after the object fails the whole line.
  if (!reader.next(token) || token.kind != Kind::end) return false;
  out = std::move(decoded);
  return true;
}

}  // namespace qox::helper
