/*
 * Decides whether a signed release document is accepted and yields its entry for the platform.
 * verifyRelease decodes the envelope, picks the key by its id, checks the signature, and only then
 * parses the payload, the platform's entry and the build number. A failed step returns its reason
 * behind a common prefix. The key table is one process-wide object, filled from the built-in key
 * on first use and replaceable through useUpdateKeys.
 */
#include "helper/release_verify.h"

#include <charconv>
#include <span>
#include <utility>
#include <vector>

#include "common/base64url.h"
#include "common/ed25519.h"
#include "helper/helper_text.h"
#include "helper/lenient_json.h"
#include "qox/build_settings.h"

namespace qox::helper {

namespace {

constexpr std::string_view refused = "update refused: ";

std::string refuse(std::string_view why) { return std::string(refused) + std::string(why); }

bool decodeEnvelope(std::string_view json, releaseEnvelope& out) {
  static constexpr std::string_view fields[] = {"kid", "payload", "sig"};
  std::vector<std::string_view> raw;
  return lenientFields(json, fields, raw) && lenientString(raw[0], out.Kid) &&
         lenientString(raw[1], out.Payload) && lenientString(raw[2], out.Sig);
}

// The payload's schema and its platforms by exact name.
bool decodePayload(std::string_view json, std::int64_t& schema,
                   std::map<std::string, std::string_view>& platforms) {
  static constexpr std::string_view fields[] = {"schema", "platforms"};
  std::vector<std::string_view> raw;
  // An empty raw value for platforms passes with the map left empty, so verifyRelease reports a
  // missing platform build rather than an unsupported payload.
  return lenientFields(json, fields, raw) && lenientInt64(raw[0], schema) &&
         (raw[1].empty() || lenientMembers(raw[1], platforms));
}

bool decodeEntry(std::string_view json, platformRelease& out) {
  static constexpr std::string_view fields[] = {"version", "build", "size", "sha256"};
  std::vector<std::string_view> raw;
  return lenientFields(json, fields, raw) && lenientString(raw[0], out.Version) &&
         lenientInt64(raw[1], out.Build) && lenientInt64(raw[2], out.Size) &&
         lenientString(raw[3], out.SHA256);
}

}  // namespace

bool embeddedUpdateKeys(UpdateKeys& keys) { return updateKeysFrom(qox::build::kReleaseKey, keys); }

bool updateKeysFrom(std::string_view keyText, UpdateKeys& keys) {
  const auto key = decodeBase64URL(keyText);
  if (!key || key->size() != 32) return false;
  std::array<std::uint8_t, 32> value{};
  std::copy(key->begin(), key->end(), value.begin());
  // Replaces the whole table, and only after the length check, so a bad key text leaves keys as it
  // was.
  keys = UpdateKeys{{std::string(releaseKeyId), value}};
  return true;
}

namespace {

UpdateKeys& keyTable() {
  static UpdateKeys keys = [] {
    UpdateKeys decoded;
    // With an empty table no key id is found, so verifyRelease refuses every document.
    if (!embeddedUpdateKeys(decoded)) decoded.clear();
    return decoded;
  }();
  return keys;
}

}  // namespace

const UpdateKeys& updateKeys() { return keyTable(); }

// The assignment takes no lock, and updateKeys hands out a reference to the same object, so this
// must finish before other threads read the table.
void useUpdateKeys(UpdateKeys keys) { keyTable() = std::move(keys); }

UpdateError verifyRelease(std::string_view envelope, const UpdateKeys& keys,
                          std::int64_t currentBuild, platformRelease& entry) {
  // parseBuild gives 0 for text it cannot use; compared with 0, every positive build would count
  // as newer.
  if (currentBuild <= 0) return refuse("this helper was built without a build number");
  releaseEnvelope document;
  if (!decodeEnvelope(envelope, document) || document.Payload.empty() || document.Sig.empty()) {
    return refuse("malformed release document");
  }
  const auto key = keys.find(document.Kid);
  if (key == keys.end()) return refuse("unknown signing key " + quotedText(document.Kid));
  const auto payload = decodeBase64URL(document.Payload);
  if (!payload) return refuse("malformed release payload");
  const auto signature = decodeBase64URL(document.Sig);
  if (!signature || signature->size() != 64) return refuse("bad release signature");
  // The signature covers the decoded payload bytes, not their base64url text. The size check above
  // must come first, since the span is fixed at 64 bytes.
  if (!common::ed25519Verify(key->second, *payload,
                             std::span<const std::uint8_t, 64>(signature->data(), 64))) {
    return refuse("bad release signature");
  }

  std::int64_t schema = 0;
  std::map<std::string, std::string_view> platforms;
  // platforms holds views of the entries' raw text, so this string has to outlive decodeEntry
  // below.
  const std::string payloadText = common::toString(*payload);
  if (!decodePayload(payloadText, schema, platforms) || schema != 1) {
    return refuse("unsupported release payload");
  }
  const std::string platform(releasePlatform);
  const auto found = platforms.find(platform);
  if (found == platforms.end()) return refuse("no " + platform + " build in the release");
  platformRelease decoded;
  if (!decodeEntry(found->second, decoded) || decoded.Size <= 0 ||
      !matchesSha256Pattern(decoded.SHA256)) {
    return refuse("malformed " + platform + " entry");
  }
  // An equal build is refused too: with currentBuild 120, entries 119 and 120 fail and 121 passes.
  if (decoded.Build <= currentBuild) {
    return refuse("build " + std::to_string(decoded.Build) + " is not newer than " +
                  std::to_string(currentBuild));
  }
  // Assigned only after the last check, so the caller's entry is untouched by a refusal.
  entry = std::move(decoded);
  return std::nullopt;
}

std::optional<common::Bytes> decodeBase64URL(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return common::base64UrlDecode(text);
}

// The sign is skipped by hand because from_chars accepts no leading plus. "+42" gives 42, while
// "-5", "12a", a lone "+" and 9223372036854775808 (one above the largest value) all give 0.
std::int64_t parseBuild(std::string_view text) {
  std::size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    start = 1;
  }
  if (start == text.size()) return 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  std::int64_t value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || negative) return 0;
  return value;
}

// Upper-case hex digits do not match.
bool matchesSha256Pattern(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qox::helper
