#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace qox::common {

// base64url (RFC 4648 section 5) without padding.
std::string base64UrlEncode(ByteView bytes);

// Decodes base64url with or without trailing "=" padding. Refuses characters outside the
// alphabet, padding in the middle and impossible lengths (4n+1). It does not insist that the
// unused low bits are zero: callers that need the canonical form compare the re-encoding.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace qox::common
