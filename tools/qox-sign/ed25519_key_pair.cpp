/*
 * Holds an Ed25519 private key in OpenSSL's form, and makes, reads, writes and signs with it. Both
 * factories pass through helpers that throw instead of handing on a null key, so the other methods
 * use the key without a null check. Copies of a pair share one OpenSSL key.
 */
#include "tools/qox-sign/ed25519_key_pair.h"

#include <openssl/pem.h>

#include <stdexcept>

#include "tools/qox-sign/openssl_handles.h"

namespace qox::tools {

using detail::Owned;

Ed25519KeyPair::Ed25519KeyPair(std::shared_ptr<evp_pkey_st> key) : _key(std::move(key)) {}

Ed25519KeyPair Ed25519KeyPair::generate() {
  return Ed25519KeyPair(detail::sharedKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                          "cannot make an Ed25519 key"));
}

Ed25519KeyPair Ed25519KeyPair::fromPrivatePem(std::string_view pem) {
  return Ed25519KeyPair(detail::readPrivatePem(pem, "ED25519"));
}

std::string Ed25519KeyPair::privatePem() const { return detail::writePrivatePem(_key.get()); }

std::array<std::uint8_t, 32> Ed25519KeyPair::publicKey() const {
  std::array<std::uint8_t, 32> out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(_key.get(), out.data(), &length) != 1 || length != 32) {
    throw std::runtime_error("no public key");
  }
  return out;
}

std::array<std::uint8_t, 64> Ed25519KeyPair::sign(common::ByteView message) const {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> out{};
  std::size_t length = out.size();
  // Ed25519 does its own hashing, so the digest argument must stay null, and the message has to be
  // given whole in one call, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 ||
      length != out.size()) {
    throw std::runtime_error("cannot sign");
  }
  return out;
}

}  // namespace qox::tools
