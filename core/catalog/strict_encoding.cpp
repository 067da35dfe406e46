#include "core/catalog/strict_encoding.h"

#include "common/base64url.h"
#include "common/utf8.h"

namespace qox::core {
namespace {

bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '-' ? 62 : 63;
}

bool unusedBitsSet(std::string_view segment) {
  switch (segment.size() % 4) {
    case 2:
      return (sextet(segment.back()) & 0x0F) != 0;
    case 3:
      return (sextet(segment.back()) & 0x03) != 0;
    default:
      return false;
  }
}

}  // namespace

common::Bytes strictDecode(std::string_view segment) {
  for (const char c : segment) {
    if (!isBase64UrlChar(c))
      throw CatalogRefused(CatalogRefusal::encoding, "segment is not raw base64url");
  }
  auto bytes = common::base64UrlDecode(segment);
  if (!bytes) throw CatalogRefused(CatalogRefusal::encoding, "segment does not decode");
  // The bytes re-encode to the segment unless its last character carries unused bits that are
  // not zero (4 bits when the length is 4n+2, 2 bits when 4n+3); test those bits directly
  // instead of encoding the whole segment again.
  if (unusedBitsSet(segment)) {
    throw CatalogRefused(CatalogRefusal::encoding, "segment does not re-encode to itself");
  }
  return std::move(*bytes);
}

std::string_view decodeStrictUtf8(common::ByteView bytes, CatalogRefusal reason) {
  if (!common::isWellFormedUtf8(bytes)) throw CatalogRefused(reason, "bytes are not UTF-8");
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qox::core
