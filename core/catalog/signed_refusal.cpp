/*
 * Decides whether a signed refusal applies to this subscription at this moment, and if so returns
 * when it was issued. The statement is verified first; its claims are then matched against the
 * signing key, the requested purpose, the hashed subscription id and the time window. The two
 * public functions differ only in the purpose they pass.
 */
#include "core/catalog/signed_refusal.h"

#include <cstdint>
#include <string>

#include "common/sha256.h"
#include "core/catalog/catalog_limits.h"
#include "core/catalog/catalog_refused.h"
#include "core/catalog/json_access.h"
#include "core/catalog/signed_statement.h"
#include "core/runtime/time_format.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// One hour, allowed on each side of the window for a device clock that is off.
constexpr std::int64_t kClockSlackMillis = 3600000;

bool stringEquals(const Json& payload, std::string_view key, std::string_view expected) {
  const Json* value = json_access::member(payload, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Leaves `out` untouched on failure.
bool integerMember(const Json& payload, std::string_view key, std::int64_t& out) {
  const Json* value = json_access::member(payload, key);
  const auto number = value == nullptr ? std::nullopt : json_access::integer(*value);
  if (!number) return false;
  out = *number;
  return true;
}

std::optional<WallTime> signedRefusalAt(std::string_view compact,
                                        const CatalogTrustStore& trustStore,
                                        std::string_view purpose, std::string_view subId,
                                        WallTime now) {
  std::optional<SignedStatement> statement;
  try {
    // refusalLimits pins a different typ from catalogLimits, so a signed catalog cannot pass as a
    // refusal. Only CatalogRefused is turned into none.
    statement.emplace(verifySignedStatement(compact, trustStore, refusalLimits));
  } catch (const CatalogRefused&) {
    return std::nullopt;
  }
  const Json& payload = statement->payload;
  // The issuer and trust domain must be those the key is trusted for, so a key cannot vouch for
  // another issuer. The purpose keeps an inactive notice from being taken for a not-found one.
  if (!stringEquals(payload, "issuer", statement->key.issuer()) ||
      !stringEquals(payload, "trustDomain", statement->key.trustDomain()) ||
      !stringEquals(payload, "purpose", purpose)) {
    return std::nullopt;
  }
  std::int64_t issuedAt = 0, expiresAt = 0;
  if (!integerMember(payload, "issuedAt", issuedAt) ||
      !integerMember(payload, "expiresAt", expiresAt) || issuedAt >= expiresAt) {
    return std::nullopt;
  }
  // Ties the statement to one subscription: a genuine refusal issued for another id has a
  // different hash and yields none.
  if (!stringEquals(payload, "subIdHash", common::sha256Hex(subId))) return std::nullopt;
  // The strict reader bounds both times to +-(2^53 - 1), so the slack cannot overflow.
  const std::int64_t nowMillis = toEpochMillis(now);
  // Both ends are inclusive. With issuedAt 10000000 and expiresAt 10600000, `now` may lie from
  // 6400000 to 14200000.
  if (nowMillis < issuedAt - kClockSlackMillis || nowMillis > expiresAt + kClockSlackMillis) {
    return std::nullopt;
  }
  // Because of the slack, this time can be up to an hour ahead of `now`.
  return fromEpochMillis(issuedAt);
}

}  // namespace

std::optional<WallTime> signedInactiveRefusalAt(std::string_view compact,
                                                const CatalogTrustStore& trustStore,
                                                std::string_view subId, WallTime now) {
  return signedRefusalAt(compact, trustStore, "subscription-inactive", subId, now);
}

std::optional<WallTime> signedNotFoundAt(std::string_view compact,
                                         const CatalogTrustStore& trustStore,
                                         std::string_view subId, WallTime now) {
  return signedRefusalAt(compact, trustStore, "subscription-not-found", subId, now);
}

}  // namespace qox::core
