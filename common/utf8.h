#pragma once

#include "common/bytes.h"

namespace qox::common {

// Whether the bytes are well-formed UTF-8 (Unicode 15, table 3-7): no overlong forms, no
// encoded UTF-16 surrogates, nothing above U+10FFFF, no truncated or stray continuation bytes.
bool isWellFormedUtf8(ByteView bytes);

}  // namespace qox::common
