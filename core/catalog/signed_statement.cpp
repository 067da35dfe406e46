/*
 * Verifies a compact JWS against the trusted keys and a limit profile, and returns its parsed
 * payload with the key that signed it. Sizes and encodings are checked first, then the header,
 * then the key the header names, then the signature. The payload is parsed as JSON only once the
 * signature holds. Each failure throws CatalogRefused, and the order of the checks decides which
 * reason is reported when several things are wrong.
 */
#include "core/catalog/signed_statement.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/ecdsa_p256.h"
#include "core/catalog/strict_encoding.h"
#include "core/catalog/strict_json.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using Coordinate = std::array<std::uint8_t, 32>;

[[noreturn]] void refuse(CatalogRefusal reason, const char* message) {
  throw CatalogRefused(reason, message);
}

// Views into the compact text, which must outlive them.
struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signingInput;  // header "." payload, as sent
};

// For "a.b.c" the dots are at 1 and 3, giving "a", "b", "c" and the signing input "a.b". Empty
// segments are not refused here; the later checks deal with them.
Segments split(std::string_view compact) {
  constexpr const char* kThree = "a compact JWS has three segments";
  const auto first = compact.find('.');
  if (first == std::string_view::npos) refuse(CatalogRefusal::encoding, kThree);
  const auto second = compact.find('.', first + 1);
  if (second == std::string_view::npos) refuse(CatalogRefusal::encoding, kThree);
  if (compact.find('.', second + 1) != std::string_view::npos) {
    refuse(CatalogRefusal::encoding, kThree);
  }
  return {compact.substr(0, first), compact.substr(first + 1, second - first - 1),
          compact.substr(second + 1), compact.substr(0, second)};
}

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isString(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Steps 7 to 10: the admitted fields, the pinned alg and typ, a string kid.
std::string checkHeader(const Json& header, const CatalogLimits& limits) {
  // Any other field is refused before the values are read, so a header cannot bring along its own
  // key or ask for extensions.
  for (const auto& field : header.items()) {
    const auto& key = field.key();
    if (key != "alg" && key != "kid" && key != "typ") {
      refuse(CatalogRefusal::header, "the header carries a field the profile does not admit");
    }
  }
  if (!isString(member(header, "alg"), limits.pinnedAlg)) {
    refuse(CatalogRefusal::algorithm, "alg is not the pinned algorithm");
  }
  if (!isString(member(header, "typ"), limits.pinnedType)) {
    refuse(CatalogRefusal::header, "typ is not the pinned type");
  }
  const Json* kid = member(header, "kid");
  if (kid == nullptr || !kid->is_string()) refuse(CatalogRefusal::header, "the header has no kid");
  // The kid may still be empty or unknown; the trust store lookup settles that.
  return kid->get<std::string>();
}

Coordinate coordinate(const TrustedCatalogKey::Jwk& jwk, const std::string& name) {
  const auto it = jwk.find(name);
  if (it == jwk.end()) {
    // Thrown directly because refuse takes a plain C string and this message is put together at
    // run time.
    throw CatalogRefused(CatalogRefusal::curve, "the trusted key has no " + name);
  }
  const common::Bytes bytes = strictDecode(it->second);
  // Must come before the copy, which would otherwise write past the 32-byte array or leave part of
  // it unset.
  if (bytes.size() != 32) {
    refuse(CatalogRefusal::curve, "a key coordinate is not the width of the curve");
  }
  Coordinate out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  if (!common::p256IsFieldElement(out)) {
    refuse(CatalogRefusal::curve, "a key coordinate is not an element of the field");
  }
  return out;
}

bool jwkHas(const TrustedCatalogKey::Jwk& jwk, const char* name, std::string_view value) {
  const auto it = jwk.find(name);
  return it != jwk.end() && it->second == value;
}

}  // namespace

SignedStatement verifySignedStatement(std::string_view compact, const CatalogTrustStore& trustStore,
                                      const CatalogLimits& limits) {
  // Checked before any decoding, so the work done on an oversized text stays small.
  if (compact.size() > limits.maxEnvelopeChars) {
    refuse(CatalogRefusal::size, "envelope past the limit");
  }
  const Segments segments = split(compact);

  const common::Bytes headerBytes = strictDecode(segments.header);
  if (headerBytes.size() > limits.maxHeaderBytes)
    refuse(CatalogRefusal::size, "header past the limit");
  const common::Bytes payloadBytes = strictDecode(segments.payload);
  if (payloadBytes.size() > limits.maxPayloadBytes) {
    refuse(CatalogRefusal::size, "payload past the limit");
  }
  const common::Bytes signature = strictDecode(segments.signature);
  // An ES256 signature is two 32-byte numbers, R and S, joined together. The fixed-size span
  // passed to the verifier below also relies on this length.
  if (signature.size() != 64) refuse(CatalogRefusal::encoding, "signature is not 64 bytes");

  // Every fault in the header's text or JSON is reported as `header`, while the payload below
  // separates bad UTF-8 from bad JSON.
  const Json header =
      decodeStrictObject(decodeStrictUtf8(headerBytes, CatalogRefusal::header), limits.maxDepth,
                         limits.maxInteger, CatalogRefusal::header);
  const std::string kid = checkHeader(header, limits);

  const TrustedCatalogKey* key = trustStore.find(kid);
  if (key == nullptr)
    refuse(CatalogRefusal::unknownKey, "no key in this build answers to that kid");
  const auto& jwk = key->jwk();
  // These checks concern the build's own key, not the message: a key of another type or curve is
  // refused before its coordinates are used.
  if (!jwkHas(jwk, "kty", "EC") || !jwkHas(jwk, "crv", limits.pinnedCurve)) {
    refuse(CatalogRefusal::curve, "the trusted key is not on the pinned curve");
  }
  const Coordinate x = coordinate(jwk, "x");
  const Coordinate y = coordinate(jwk, "y");
  // Two valid field elements need not form a curve point, so the pair is tested together.
  if (!common::p256IsOnCurve(x, y)) {
    refuse(CatalogRefusal::curve, "the trusted key is not a point of the curve");
  }

  // The signature covers the encoded segments exactly as received; decoding and re-encoding them
  // could change the bytes. Neither refusing case falls through, because refuse does not return.
  switch (common::ecdsaP256Verify(x, y, common::asBytes(segments.signingInput),
                                  std::span<const std::uint8_t, 64>(signature.data(), 64))) {
    case common::EcdsaVerdict::valid:
      break;
    case common::EcdsaVerdict::unreadableKey:
      refuse(CatalogRefusal::curve, "a trusted key in this build cannot be read");
    case common::EcdsaVerdict::invalid:
      refuse(CatalogRefusal::signature, "signature does not verify");
  }

  // Parsed from the same bytes whose encoded form was just verified. It is not const, so that it
  // can be moved into the result.
  Json payload =
      decodeStrictObject(decodeStrictUtf8(payloadBytes, CatalogRefusal::encodingUtf8),
                         limits.maxDepth, limits.maxInteger, CatalogRefusal::payloadJson);
  return SignedStatement{std::move(payload), *key};
}

}  // namespace qox::core
