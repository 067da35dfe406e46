/*
 * Finds or creates the control API block of an engine configuration. resolveClashApi keeps a
 * usable block as it stands, or builds one from the default port and a fresh secret. placeClashApi
 * takes that result and may move the port, provided the block still names the default listener.
 * The configuration text and the separate port and secret fields describe the same listener, so a
 * change to one must reach the other.
 */
#include "windows_engine/clash_api_settings.h"

#include <array>
#include <charconv>

#include "common/secure_random.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/format_error.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

// Must hold exactly 64 characters, since randomClashSecret indexes it with six bits.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Each character carries 6 random bits, so 32 of them give 192.
constexpr std::size_t kSecretLength = 32;

// Accepts a number only when it fills the whole text: "+9090" gives 9090, while "", "+", "9090x"
// and a value too large for int give none. The plus is dropped by hand because from_chars rejects
// it.
std::optional<int> readInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ClashApiBlock> _readClashApi(const Json& configuration) {
  if (!configuration.is_object()) return std::nullopt;
  const auto experimental = configuration.find("experimental");
  if (experimental == configuration.end() || !experimental->is_object()) return std::nullopt;
  const auto api = experimental->find("clash_api");
  if (api == experimental->end() || !api->is_object()) return std::nullopt;
  const auto controller = api->find("external_controller");
  const auto secret = api->find("secret");
  if (controller == api->end() || !controller->is_string() || secret == api->end() ||
      !secret->is_string()) {
    return std::nullopt;
  }
  const auto& address = controller->get_ref<const std::string&>();
  const auto colon = address.rfind(':');
  const auto port = readInteger(
      colon == std::string::npos ? address : std::string_view(address).substr(colon + 1));
  if (!port) return std::nullopt;
  return ClashApiBlock{*port, secret->get<std::string>()};
}

ResolvedClashApi resolveClashApi(const Json& configuration,
                                 const std::function<std::string()>& secretSource) {
  if (!configuration.is_object()) throw FormatError("the configuration is not an object");
  if (auto block = _readClashApi(configuration)) {
    return {configuration, block->port, std::move(block->secret)};
  }
  const auto existing = configuration.find("experimental");
  if (existing != configuration.end() && !existing->is_object()) {
    throw FormatError("experimental is not an object");
  }
  // Asked only once a new block is certain to be needed, so a kept block costs no secret.
  std::string secret = secretSource();
  Json experimental = existing != configuration.end() ? *existing : Json::object();
  // Replaces an unusable block whole; none of its members survive.
  experimental["clash_api"] = Json{
      {"external_controller", "127.0.0.1:" + std::to_string(kDefaultClashPort)},
      {"secret", secret},
  };
  Json copy = configuration;
  copy["experimental"] = std::move(experimental);
  return {std::move(copy), kDefaultClashPort, std::move(secret)};
}

ResolvedClashApi placeClashApi(ResolvedClashApi resolved, const std::function<int(int)>& choose) {
  // Expects a result of resolveClashApi: operator[] would insert missing members here.
  auto& api = resolved.configuration["experimental"]["clash_api"];
  if (!choose || api["external_controller"] != kDefaultClashListener) return resolved;
  const int port = choose(kDefaultClashPort);
  if (port == kDefaultClashPort) return resolved;
  api["external_controller"] = "127.0.0.1:" + std::to_string(port);
  resolved.port = port;
  return resolved;
}

std::string randomClashSecret() {
  std::array<std::uint8_t, kSecretLength> bytes{};
  // Without random bytes there is no secret, so the start fails instead of using a guessable one.
  if (!common::secureRandomBytes(bytes)) {
    throw DomainError("Exception", "the secure random source failed");
  }
  std::string secret;
  secret.reserve(kSecretLength);
  // 256 is a multiple of 64: the low six bits of a random byte are uniform.
  for (const auto byte : bytes) secret.push_back(kAlphabet[byte & 63]);
  return secret;
}

}  // namespace qox::core
