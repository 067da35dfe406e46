// Arbitrary bytes into the app's reader of the signed release document. The first byte picks
// what the rest is:
//   0 the whole document, checked with a key table of one key made for this run
//   1 the payload, signed with that key into a document (so the payload reader is reached)
//   2 the payload read on its own, without a signature
// A release that passes has schema-conforming platforms only: a size above 0, a SHA-256 of 64
// lower-case hexadecimal digits, and at least one https address with a host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "common/base64url.h"
#include "core/update/release_document.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::core;
using qox::fuzz::require;

namespace {

using Json = nlohmann::ordered_json;

UpdateKeys keys;
EVP_PKEY* signingKey = nullptr;

std::string signedDocument(std::string_view payload) {
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  require(context != nullptr &&
          EVP_DigestSignInit(context, nullptr, nullptr, nullptr, signingKey) == 1 &&
          EVP_DigestSign(context, signature, &length,
                         reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size()) == 1);
  EVP_MD_CTX_free(context);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  return R"({"kid":"fuzz","payload":")" +
         qox::common::base64UrlEncode(qox::common::ByteView(bytes, payload.size())) +
         R"(","sig":")" + qox::common::base64UrlEncode(qox::common::ByteView(signature, length)) +
         "\"}";
}

void requireWellFormed(const ReleaseInfo& info) {
  for (const auto& [name, release] : info.platforms) {
    require(release.size > 0);
    require(release.sha256.size() == 64 &&
            release.sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    require(!release.urls.empty());
    for (const QUrl& url : release.urls) {
      require(url.isValid() && !url.host().isEmpty());
      require(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  require(context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
          EVP_PKEY_keygen(context, &signingKey) == 1);
  EVP_PKEY_CTX_free(context);
  std::array<std::uint8_t, 32> publicKey{};
  std::size_t length = publicKey.size();
  require(EVP_PKEY_get_raw_public_key(signingKey, publicKey.data(), &length) == 1 &&
          length == publicKey.size());
  keys.emplace("fuzz", publicKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<ReleaseInfo> info;
  if (data[0] % 3 == 2) {
    const Json payload = Json::parse(rest, nullptr, false);
    if (payload.is_discarded()) return 0;
    info = parseReleasePayload(payload);
  } else {
    const std::string text = data[0] % 3 == 0 ? std::string(rest) : signedDocument(rest);
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) return 0;
    info = verifyReleaseDocument(document, keys);
  }
  if (info) requireWellFormed(*info);
  return 0;
}
