/*
 * Turns the JSON payload of a signed catalog into a CatalogClaims value, refusing it at the first
 * claim that is absent, of the wrong type or out of range. Both fromPayload overloads run the same
 * read step for the scalar claims and only then attach the catalog object, by copy or by move. The
 * helpers name the offending field in the refusal, not its value.
 */
#include "core/catalog/catalog_claims.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/catalog/json_access.h"
#include "core/runtime/time_format.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(std::string message) {
  throw CatalogRefused(CatalogRefusal::payloadJson, std::move(message));
}

std::string nonEmptyString(const Json& payload, std::string_view key) {
  const Json* value = json_access::member(payload, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    refuse("the payload field " + std::string(key) + " is missing or empty");
  }
  return value->get<std::string>();
}

// Takes the looked-up member, so an absent one arrives as null and is refused like a fraction, a
// string, a negative number or an integer beyond 2^63 - 1. Zero is accepted.
std::int64_t counterOf(const Json* value, std::string_view key) {
  const auto number = value == nullptr ? std::nullopt : json_access::integer(*value);
  if (!number || *number < 0) {
    refuse("the payload field " + std::string(key) + " is missing or not a counter");
  }
  return *number;
}

WallTime timeOf(const Json* value, std::string_view key) {
  const std::int64_t millis = counterOf(value, key);
  // Only the upper bound is tested, because counterOf has already refused negatives.
  if (millis > json_access::kMaxEpochMillis) {
    refuse("the payload field " + std::string(key) + " is not a time this client can represent");
  }
  return fromEpochMillis(millis);
}

const Json& catalogOf(const Json& payload) {
  const Json* catalog = json_access::member(payload, "catalog");
  if (catalog == nullptr || !catalog->is_object()) {
    refuse("the payload carries no catalog document");
  }
  return *catalog;
}

}  // namespace

CatalogClaims CatalogClaims::read(const Json& payload) {
  // Called for its check alone: a payload without a catalog object is refused before the other
  // claims are looked at, and both overloads rely on the member being there afterwards.
  catalogOf(payload);
  CatalogClaims claims;
  claims._issuer = nonEmptyString(payload, "issuer");
  claims._trustDomain = nonEmptyString(payload, "trustDomain");
  claims._version.catalogId = nonEmptyString(payload, "catalogId");
  claims._version.securityEpoch =
      counterOf(json_access::member(payload, "securityEpoch"), "securityEpoch");
  claims._version.catalogSequence =
      counterOf(json_access::member(payload, "catalogSequence"), "catalogSequence");
  claims._issuedAt = timeOf(json_access::member(payload, "issuedAt"), "issuedAt");
  const Json* expiresAt = json_access::member(payload, "expiresAt");
  // Absent, null and the integer 0 all mean no expiry. A fractional 0.0 is not an integer, so it
  // goes on to timeOf and is refused.
  const bool noExpiry = expiresAt == nullptr || expiresAt->is_null() ||
                        (expiresAt->is_number_integer() && json_access::integer(*expiresAt) == 0);
  if (!noExpiry) claims._expiresAt = timeOf(expiresAt, "expiresAt");
  return claims;
}

CatalogClaims CatalogClaims::fromPayload(const Json& payload) {
  CatalogClaims claims = read(payload);
  claims._catalog = std::make_shared<const Json>(catalogOf(payload));
  return claims;
}

CatalogClaims CatalogClaims::fromPayload(Json&& payload) {
  CatalogClaims claims = read(payload);
  // read must come first: it has shown that "catalog" exists, so operator[] finds the member
  // instead of inserting a null one.
  claims._catalog = std::make_shared<const Json>(std::move(payload["catalog"]));
  return claims;
}

}  // namespace qox::core
