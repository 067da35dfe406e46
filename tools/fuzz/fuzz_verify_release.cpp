// Arbitrary bytes into the helper's check of a signed release document. The first byte picks
// what the rest is:
//   0 the whole document, checked with a key table of one key made for this run
//   1 the payload, signed with that key into a document (so the payload reader is reached)
// A release that passes names a build above the helper's own, a size above 0 and a SHA-256 of
// 64 lower-case hexadecimal digits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "common/base64url.h"
#include "helper/release_verify.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::helper;
using qox::fuzz::require;

namespace {

constexpr std::int64_t currentBuild = 2072;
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
  const std::string document = data[0] % 2 == 0 ? std::string(rest) : signedDocument(rest);
  platformRelease entry;
  if (!verifyRelease(document, keys, currentBuild, entry)) {
    require(entry.Build > currentBuild);
    require(entry.Size > 0);
    require(matchesSha256Pattern(entry.SHA256));
  }
  return 0;
}
