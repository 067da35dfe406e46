/*
 * Builds the signed JSON that the local stack hands to clients, in layers. releaseDocument
 * describes an installer and signs it with the release key; document places that beside a fixed
 * subscription, locations and sing-box profile; envelope adds issuer, times and sequence and signs
 * the whole with the catalog key. The current time is passed in by the caller, and the ports and
 * keys come from the shared StackState, which must outlive the catalog.
 */
#include "tools/qox-stack/stack_catalog.h"

#include "common/sha256.h"
#include "core/update/release_document.h"
#include "core/update/update_keys.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::tools {
namespace {

using Json = nlohmann::ordered_json;

// Each outboundTags entry must match the tag of an exit in singboxProfile, so a tag is changed in
// both places.
Json stackLocations() {
  return Json::parse(R"([
    {"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL", "outboundTags": ["nl-ams-reality"],
     "city": "Amsterdam"},
    {"id": "de-fra", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-fra-hy2"],
     "city": "Frankfurt"},
    {"id": "fi-hel", "name": "Helsinki", "countryCode": "FI", "outboundTags": ["fi-hel-backup"],
     "city": "Helsinki"}
  ])");
}

}  // namespace

// Traffic goes from route.final to the "qox" selector, whose default is "auto", which picks among
// the three exits by URL test. An exit's tag appears in its own entry, in both groups and in
// stackLocations, and the backup's also in qox_fallback; rename them together.
Json StackCatalog::singboxProfile() {
  return Json::parse(R"({
    "outbounds": [
      {"type": "selector", "tag": "qox",
       "outbounds": ["auto", "nl-ams-reality", "de-fra-hy2", "fi-hel-backup"], "default": "auto"},
      {"type": "urltest", "tag": "auto",
       "outbounds": ["nl-ams-reality", "de-fra-hy2", "fi-hel-backup"],
       "url": "https://cp.qox-local.test/generate_204", "interval": "3m", "tolerance": 50},
      {"type": "vless", "tag": "nl-ams-reality", "server": "203.0.113.21", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "flow": "xtls-rprx-vision",
       "packet_encoding": "xudp",
       "tls": {"enabled": true, "server_name": "www.example.com",
               "utls": {"enabled": true, "fingerprint": "chrome"},
               "reality": {"enabled": true,
                           "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                           "short_id": "0123abcd"}}},
      {"type": "hysteria2", "tag": "de-fra-hy2", "server": "203.0.113.22", "server_port": 443,
       "password": "local-stack-hysteria", "obfs": {"type": "salamander", "password": "local"},
       "tls": {"enabled": true, "server_name": "de-fra.qox-local.test"}},
      {"type": "vless", "tag": "fi-hel-backup", "server": "203.0.113.23", "server_port": 443,
       "uuid": "0b8e2f4c-5d6a-4e7b-8c9d-1e2f3a4b5c6d",
       "tls": {"enabled": true, "server_name": "fi-hel.qox-local.test"}}
    ],
    "route": {"final": "qox"},
    "qox_fallback": ["fi-hel-backup"]
  })");
}

Json StackCatalog::document(std::int64_t nowMs, const std::optional<StackRelease>& release) const {
  // LocalStack answers the download and speed paths on this same host and port, so the names here
  // and there must agree.
  const std::string releaseHost =
      "https://localhost:" + std::to_string(_state.ports().release) + "/";
  Json app = {{"minVersion", "1.0.0"}, {"updateUrl", releaseHost + "download"}};
  // Without an offer the key is left out altogether, not set to null.
  if (release) app["release"] = releaseDocument(*release);
  // 30 * 86,400,000 is 2,592,000,000, more than a signed 32-bit integer holds, hence the LL.
  // Counted from the request, the subscription's end stays thirty days ahead.
  constexpr std::int64_t kThirtyDaysMs = 30LL * 86'400'000;
  return {{"schema", 3},
          {"subscription",
           {{"name", "Local stack"},
            {"status", "active"},
            {"up", 0},
            {"down", 0},
            {"total", 107374182400},
            {"expiresAt", nowMs + kThirtyDaysMs},
            {"resetAt", 0}}},
          {"locations", stackLocations()},
          {"profile", {{"singboxVersion", "1.13.2"}, {"singbox", singboxProfile()}}},
          {"links", Json::array()},
          {"speedTest", {{"url", releaseHost + "speed"}, {"maxBytes", 1048576}}},
          {"app", std::move(app)}};
}

// For nowMs 1,700,000,000,000 the claims carry issuedAt 1,699,999,940,000 and expiresAt
// 1,700,086,400,000. A reader whose clock is less than a minute slow therefore still finds the
// issue time in the past.
std::string StackCatalog::envelope(std::int64_t nowMs,
                                   const std::optional<StackRelease>& release) const {
  const Json claims = {{"issuer", StackState::kIssuer},
                       {"trustDomain", StackState::kTrustDomain},
                       {"catalogId", "local"},
                       {"securityEpoch", 1},
                       {"catalogSequence", nowMs},
                       {"issuedAt", nowMs - kIssuedBeforeMs},
                       {"expiresAt", nowMs + kLifetimeMs},
                       {"catalog", document(nowMs, release)}};
  return signStatement(claims.dump(), kCatalogType, StackState::kCatalogKid, _state.catalogKey());
}

// The size and hash are taken from the same bytes that offerRelease gives to the release host, so
// they match the download.
Json StackCatalog::releaseDocument(const StackRelease& release) const {
  // A view with an explicit length: installer bytes may contain zeros, and nothing is copied. It
  // is valid only while release lives.
  const std::string_view bytes(release.installer.constData(),
                               static_cast<std::size_t>(release.installer.size()));
  const Json entry = {
      {"version", release.version},
      {"build", release.build},
      {"size", static_cast<std::int64_t>(release.installer.size())},
      {"sha256", common::sha256Hex(bytes)},
      {"urls", Json::array({release.url.toString(QUrl::FullyEncoded).toStdString()})}};
  // The inner pair starts with a string, so the JSON library makes an object with the platform's
  // name as its key, not an array.
  const Json payload = {{"schema", 1},
                        {"minBuild", 1},
                        {"platforms", {{std::string(core::kReleasePlatform), entry}}}};
  // This signature is separate from the envelope's, so the document also stands alone, as when
  // LocalStack serves it as release.json.
  return signReleaseDocument(payload.dump(), core::kReleaseKeyId, _state.releaseKey());
}

}  // namespace qox::tools
