/*
 * Turns a signed JSON envelope into release data, or into nothing at the first check that fails.
 * verifyReleaseDocument() picks the key, decodes payload and signature, and verifies the decoded
 * bytes before parsing those same bytes. parseReleasePayload() then checks the top-level members
 * and passes each platform entry to _parsePlatform(), which filters the addresses through
 * usableUrls(). No state is kept between calls.
 */
#include "core/update/release_document.h"

#include <QString>

#include <algorithm>
#include <span>

#include "common/base64url.h"
#include "common/ed25519.h"
#include "core/catalog/json_access.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using json_access::integer;
using json_access::member;

// Upper-case digits are refused because the download compares this text directly with a digest
// printed in lower case.
bool isSha256Hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The https addresses with a host, in order; anything else is dropped.
std::vector<QUrl> usableUrls(const Json& urls) {
  std::vector<QUrl> kept;
  for (const Json& element : urls) {
    if (!element.is_string()) continue;
    // StrictMode makes a malformed address invalid, where the default mode would try to repair it.
    const QUrl url(QString::fromStdString(element.get<std::string>()), QUrl::StrictMode);
    if (!url.isValid()) continue;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) continue;
    if (url.host().isEmpty()) continue;
    kept.push_back(url);
  }
  return kept;
}

}  // namespace

std::optional<PlatformRelease> _parsePlatform(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* version = member(json, "version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  const Json* build = member(json, "build");
  const auto buildValue = build ? integer(*build) : std::nullopt;
  const Json* size = member(json, "size");
  const auto sizeValue = size ? integer(*size) : std::nullopt;
  // Only the size has a lower bound; a build of 0 or below passes.
  if (!buildValue || !sizeValue || *sizeValue <= 0) return std::nullopt;
  const Json* sha256 = member(json, "sha256");
  if (sha256 == nullptr || !sha256->is_string() || !isSha256Hex(sha256->get<std::string>())) {
    return std::nullopt;
  }
  const Json* urls = member(json, "urls");
  if (urls == nullptr || !urls->is_array()) return std::nullopt;
  const Json* notes = member(json, "notes");
  // Notes are checked for their type but not kept; absent and null both pass.
  if (notes != nullptr && !notes->is_null() && !notes->is_object()) return std::nullopt;
  return PlatformRelease{version->get<std::string>(), *buildValue, *sizeValue,
                         sha256->get<std::string>(), usableUrls(*urls)};
}

std::optional<ReleaseInfo> parseReleasePayload(const Json& json) {
  const Json* schema = member(json, "schema");
  // Compared as a double, so 1 and 1.0 both pass, while 2 and the string "1" do not.
  if (schema == nullptr || !schema->is_number() || schema->get<double>() != 1.0) {
    return std::nullopt;
  }
  const Json* minBuild = member(json, "minBuild");
  const auto minBuildValue = minBuild ? integer(*minBuild) : std::nullopt;
  if (!minBuildValue) return std::nullopt;
  const Json* platforms = member(json, "platforms");
  if (platforms == nullptr || !platforms->is_object()) return std::nullopt;
  ReleaseInfo info{*minBuildValue, {}};
  for (const auto& [name, entry] : platforms->items()) {
    auto release = _parsePlatform(entry);
    if (!release) return std::nullopt;
    // An entry whose only address is plain http is skipped and the others stay, whereas an entry
    // with size 0 has already voided everything above.
    if (!release->urls.empty()) info.platforms.emplace_back(name, std::move(*release));
  }
  return info;
}

std::optional<ReleaseInfo> verifyReleaseDocument(const Json& document, const UpdateKeys& keys) {
  const Json* kid = member(document, "kid");
  const Json* payload = member(document, "payload");
  const Json* sig = member(document, "sig");
  if (!kid || !payload || !sig || !kid->is_string() || !payload->is_string() || !sig->is_string()) {
    return std::nullopt;
  }
  // The kid only selects among the caller's keys, so an unknown name ends here before anything is
  // decoded.
  const auto key = keys.find(kid->get_ref<const std::string&>());
  if (key == keys.end()) return std::nullopt;
  try {
    const auto payloadBytes = common::base64UrlDecode(payload->get_ref<const std::string&>());
    const auto signature = common::base64UrlDecode(sig->get_ref<const std::string&>());
    // The length must be settled before the fixed 64-byte span below is made, as a shorter
    // signature would be read past its end. 64 bytes take 86 base64url characters without padding.
    if (!payloadBytes || !signature || signature->size() != 64) return std::nullopt;
    // The signature covers the decoded bytes, not their base64url text or a re-serialised JSON, so
    // they must reach the check unchanged.
    if (!common::ed25519Verify(key->second, *payloadBytes,
                               std::span<const std::uint8_t, 64>(signature->data(), 64))) {
      return std::nullopt;
    }
    // Malformed UTF-8 fails the parse as well.
    const Json parsed = Json::parse(payloadBytes->begin(), payloadBytes->end(), nullptr, false);
    // Parsing runs with exceptions off, so bad JSON comes back as a discarded value that has to be
    // tested here.
    if (parsed.is_discarded()) return std::nullopt;
    return parseReleasePayload(parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qox::core
