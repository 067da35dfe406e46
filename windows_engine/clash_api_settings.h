#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qox::core {

// The port every configuration without a usable control-API block gets, and the listener the
// profile builder writes: the app's own choice, which a start may move to a free port.
inline constexpr int kDefaultClashPort = 9090;
inline constexpr const char* kDefaultClashListener = "127.0.0.1:9090";

// Where a configuration's control API listens (on 127.0.0.1) and its bearer secret.
struct ClashApiBlock {
  int port = 0;
  std::string secret;

  bool operator==(const ClashApiBlock&) const = default;
};

// The configuration to hand to the helper, with the control API it serves.
struct ResolvedClashApi {
  nlohmann::ordered_json configuration;
  int port = 0;
  std::string secret;
};

// experimental.clash_api of the configuration when it is an object whose "external_controller"
// and "secret" are texts and the part of "external_controller" after its last colon reads as
// an integer; none otherwise. The host part is not looked at.
std::optional<ClashApiBlock> _readClashApi(const nlohmann::ordered_json& configuration);

// The configuration unchanged when it has a usable block; otherwise a copy whose
// "experimental" object gets {"external_controller":"127.0.0.1:9090","secret": secretSource()}
// as its "clash_api" (the other members kept, the key in its place or last). The configuration
// passed in is never changed. Throws FormatError when the configuration is not an object or
// its "experimental" member is not one.
ResolvedClashApi resolveClashApi(const nlohmann::ordered_json& configuration,
                                 const std::function<std::string()>& secretSource);

// The resolved control API on the port `choose` gives for the default one, when it listens on
// the default listener "127.0.0.1:9090" (the app's own choice): "external_controller" becomes
// "127.0.0.1:<port>" in the same place. A configuration that names any other address keeps it.
ResolvedClashApi placeClashApi(ResolvedClashApi resolved, const std::function<int(int)>& choose);

// 32 characters of the base64url alphabet from the secure random source; made at run time and
// never stored.
std::string randomClashSecret();

}  // namespace qox::core
