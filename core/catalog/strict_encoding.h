#pragma once

#include <string_view>

#include "common/bytes.h"
#include "core/catalog/catalog_refused.h"

namespace qox::core {

// Canonical unpadded base64url (RFC 4648 section 5) and nothing else. Refusals, all with
// reason `encoding`: a character outside A-Z a-z 0-9 - _ ("segment is not raw base64url"),
// a length that cannot decode ("segment does not decode"), unused low bits that are not zero
// ("segment does not re-encode to itself"). An empty segment gives no bytes.
common::Bytes strictDecode(std::string_view segment);

// The bytes as UTF-8 text (a view of them), refusing any ill-formed sequence with `reason`,
// "bytes are not UTF-8".
std::string_view decodeStrictUtf8(common::ByteView bytes, CatalogRefusal reason);

}  // namespace qox::core
