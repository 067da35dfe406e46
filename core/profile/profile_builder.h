#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "core/catalog/app_manifest.h"
#include "core/network/nat64.h"
#include "core/profile/accepted_profile.h"
#include "core/profile/built_profile.h"
#include "core/profile/profile_rejected.h"

namespace qox::core {

// Tags the app adds to every configuration; a profile may not use them.
inline constexpr const char* kDirectTag = "qox-direct";
inline constexpr const char* kFallbackTag = "auto-fallback";
inline constexpr const char* kCatalogTag = "qox-catalog";
// The public resolver both DNS servers of a configuration use (DNS over HTTPS and UDP DNS).
inline constexpr const char* kPublicResolver = "1.1.1.1";
// The local control API every configuration serves.
inline constexpr const char* kControlApiListener = "127.0.0.1:9090";
// The service's automatic group, which the backup split works on.
inline constexpr const char* kAutoTag = "auto";

// Turns the catalog's sing-box profile into what the engine runs. Stateless.
class ProfileBuilder {
 public:
  // Keeps of the profile only its outbounds, route and marked backup tags, cleaned against the
  // app's allow-lists, with proofs that every group, route.final and rule outbound reaches
  // proxies only, and the backup exits split out of "auto" into "auto-fallback". Never changes
  // the manifest. Throws ProfileRejected at the first thing it cannot vouch for.
  static AcceptedProfile validate(const AppManifest& manifest);

  // The complete engine configuration around the validated profile: DNS, the TUN inbound, the
  // app's direct outbound, the catalog selector (when there are catalog addresses), the Russian
  // direct rule set (when ruDirect), the local control API with the secret; IPv4 servers behind
  // the NAT64 prefix when one is given. No I/O. Throws the ProfileRejected of validate.
  BuiltProfile build(const AppManifest& manifest, const QStringList& catalogCidrs,
                     const std::string& clashSecret, const QStringList& excludedPackages,
                     const std::optional<Nat64Prefix>& nat64Prefix, bool ruDirect) const;

  // {"ip_cidr": catalogCidrs, "network": "tcp", "port": [443], "outbound": "qox-catalog"}.
  static nlohmann::ordered_json catalogRule(const QStringList& catalogCidrs);
  // {"type": "selector", "tag": "qox-catalog", "outbounds": [final, "qox-direct"],
  //  "default": final}: the catalog's own traffic starts on the tunnel's final outbound.
  static nlohmann::ordered_json catalogOutbound(const std::string& final);

 private:
  // A copy of the outbound with an IPv4 literal server replaced by its NAT64 form in the same
  // key position; any other outbound unchanged.
  static nlohmann::ordered_json _behindNat64(const nlohmann::ordered_json& outbound,
                                             const Nat64Prefix& prefix);
};

// The profile's marked backup tags: the string elements of its "qox_fallback" list, in list
// order without repeats; empty when there is no such list.
std::vector<std::string> markedFallbackTags(const AppManifest& manifest);
// The same, and empty for no manifest.
std::vector<std::string> markedFallbackTags(const AppManifest* manifest);

}  // namespace qox::core
