/*
 * Hashes the text as given, so even changed white space changes the digest.
 */
#include "core/engine/profile_digest.h"

#include "common/sha256.h"

namespace qox::core {

std::string profileDigest(std::string_view text) { return common::sha256Hex(text); }

}  // namespace qox::core
