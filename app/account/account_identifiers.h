#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/secure_random.h"

namespace qox::app {

// Where identifiers get their randomness: `count` bytes, or none when the source failed.
using SecureRandomSource = std::function<std::optional<common::Bytes>(std::size_t count)>;

// A deletion receipt: 32 secure random bytes as 64 lower-case hexadecimal digits. A source that
// fails, or gives fewer bytes, throws core::DomainError "RandomSourceError": never a weaker
// receipt.
std::string newDeletionReceipt(const SecureRandomSource& random = common::secureRandom);

// A key-change operation id: 16 secure random bytes as 32 lower-case hexadecimal digits; fails
// as newDeletionReceipt does.
std::string newKeyOperationId(const SecureRandomSource& random = common::secureRandom);

// Exactly 32 characters of 0-9 and a-f.
bool isKeyOperationId(std::string_view text);

}  // namespace qox::app
