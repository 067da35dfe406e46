/*
 * Turns the release key's text into a table of one key or none; updateKeys() does so once per
 * process and hands out that same table.
 */
#include "core/update/update_keys.h"

#include <algorithm>

#include "common/base64url.h"
#include "qox/build_settings.h"

namespace qox::core {

UpdateKeys updateKeysFrom(std::string_view keyText) {
  const auto key = common::base64UrlDecode(keyText);
  // Must come before the copy, which writes as many bytes as key holds into a 32-byte array.
  if (!key || key->size() != 32) return {};
  std::array<std::uint8_t, 32> value{};
  std::copy(key->begin(), key->end(), value.begin());
  return UpdateKeys{{std::string(kReleaseKeyId), value}};
}

const UpdateKeys& updateKeys() {
  static const UpdateKeys keys = updateKeysFrom(build::kReleaseKey);
  return keys;
}

}  // namespace qox::core
