#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "helper/update_install.h"

// The helper's own check of a signed release document: the Ed25519 signature with the
// helper's copy of the release key, then the windows-x64 entry of the payload, which must name
// a build above the helper's own.
namespace qox::helper {

// The id of the one release-signing key.
inline constexpr std::string_view releaseKeyId = "guf-ywwnzs-6378-91";
// The platform whose entry the helper installs.
inline constexpr std::string_view releasePlatform = "windows-x64";

// Key id to Ed25519 public key.
using UpdateKeys = std::map<std::string, std::array<std::uint8_t, 32>, std::less<>>;

// The signed release document: the three members the helper reads.
struct releaseEnvelope {
  std::string Kid;
  std::string Payload;
  std::string Sig;
};

// The release's entry for one platform.
struct platformRelease {
  std::string Version;
  std::int64_t Build = 0;
  std::int64_t Size = 0;
  std::string SHA256;
};

// The built-in key table: releaseKeyId with the build's release key, decoded from its 43
// characters of base64url. False when that text does not give exactly 32 bytes (the helper
// then refuses to start: "invalid embedded update key").
bool embeddedUpdateKeys(UpdateKeys& keys);
// The same for a key given as text.
bool updateKeysFrom(std::string_view keyText, UpdateKeys& keys);

// The key table the update operation checks releases with: the built-in one, decoded once
// (empty when the built-in key is invalid), unless the program's entry installed another.
const UpdateKeys& updateKeys();
// Installs the table the program's entry decoded from the key it carries; called once, before
// any request is served.
void useUpdateKeys(UpdateKeys keys);

// Checks the document and gives its windows-x64 entry; the failure texts are the reply's.
UpdateError verifyRelease(std::string_view envelope, const UpdateKeys& keys,
                          std::int64_t currentBuild, platformRelease& entry);

// Trailing "=" characters removed, then base64url without padding.
std::optional<common::Bytes> decodeBase64URL(std::string_view text);

// The text as a decimal number (an optional sign, then digits); 0 when it is none, does not fit
// 64 bits or is negative.
std::int64_t parseBuild(std::string_view text);

// Whether the text is a SHA-256 as written in releases: ^[0-9a-f]{64}$.
bool matchesSha256Pattern(std::string_view text);

}  // namespace qox::helper
