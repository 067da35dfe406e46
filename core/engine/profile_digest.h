#pragma once

#include <string>
#include <string_view>

namespace qox::core {

// SHA-256 of the UTF-8 bytes of the configuration text, as 64 lower-case hexadecimal digits.
// It identifies the text, not the parsed object: key order matters.
std::string profileDigest(std::string_view text);

}  // namespace qox::core
