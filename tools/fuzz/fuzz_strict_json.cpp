// Arbitrary bytes into the strict JSON reader, and what it accepts into the claims and the
// catalog model readers. A document the strict reader accepts must also be one an ordinary
// JSON reader accepts, with the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"
#include "core/catalog/catalog_claims.h"
#include "core/catalog/catalog_limits.h"
#include "core/catalog/manifest_format_exception.h"
#include "core/catalog/strict_json.h"

using namespace qox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json document;
  try {
    document = decodeStrictObject(text, catalogLimits.maxDepth, catalogLimits.maxInteger,
                                  CatalogRefusal::payloadJson);
  } catch (const CatalogRefused&) {
    return 0;
  }
  const auto plain = nlohmann::ordered_json::parse(text, nullptr, false);
  if (plain.is_discarded() || plain != document) std::abort();

  try {
    CatalogClaims::fromPayload(document);
  } catch (const CatalogRefused&) {
  }
  for (const bool isSigned : {false, true}) {
    try {
      AppManifest::fromJson(document, isSigned);
    } catch (const ManifestFormatException&) {
    }
  }
  return 0;
}
