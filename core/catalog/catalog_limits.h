#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qox::core {

// A limit profile of the signed-statement verifier. Lengths of the compact text are counted
// in bytes: a compact JWS is ASCII, and any other byte is refused by the segment decoder.
struct CatalogLimits {
  std::size_t maxEnvelopeChars;  // the whole compact text
  std::size_t maxPayloadBytes;   // the decoded payload
  std::size_t maxHeaderBytes;    // the decoded protected header
  int maxDepth;                  // nesting limit for the strict JSON reader
  std::int64_t maxInteger;       // integer bound for the strict JSON reader
  std::string_view pinnedAlg;    // the only admitted "alg"
  std::string_view pinnedCurve;  // the only admitted key curve
  std::string_view pinnedType;   // the only admitted "typ"
};

// Signed catalogs.
inline constexpr CatalogLimits catalogLimits{
    196608, 131072, 256, 32, 9007199254740991, "ES256", "P-256", "qox-catalog+jws",
};

// Signed refusals (403 and 404 bodies).
inline constexpr CatalogLimits refusalLimits{
    2048, 1024, 256, 4, 9007199254740991, "ES256", "P-256", "qox-refusal+jws",
};

}  // namespace qox::core
