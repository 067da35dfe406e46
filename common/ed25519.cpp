/*
 * Checks an Ed25519 signature in one OpenSSL call over the whole message, with the key and digest
 * context freed on every return path.
 */
#include "common/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace qox::common {

bool ed25519Verify(std::span<const std::uint8_t, 32> publicKey, ByteView message,
                   std::span<const std::uint8_t, 64> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument must be null, because Ed25519 fixes its own hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace qox::common
