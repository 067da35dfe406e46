#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qox::core {

// The id of the one release-signing key; the helper holds the same key under the same id.
inline constexpr std::string_view kReleaseKeyId = "guf-ywwnzs-6378-91";

// Key id to raw Ed25519 public key.
using UpdateKeys = std::map<std::string, std::array<std::uint8_t, 32>, std::less<>>;

// The table of one key under kReleaseKeyId, from its unpadded base64url text; empty when the
// text does not decode to exactly 32 bytes (then no release document verifies).
UpdateKeys updateKeysFrom(std::string_view keyText);

// The build's release key (QOX_RELEASE_KEY), decoded the first time it is asked for.
const UpdateKeys& updateKeys();

}  // namespace qox::core
