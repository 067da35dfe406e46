#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"

struct evp_pkey_st;

namespace qox::tools {

// An Ed25519 key pair for signing release documents. Made fresh or read from a PKCS#8 PEM.
class Ed25519KeyPair {
 public:
  // Throws std::runtime_error when OpenSSL cannot make or read a key.
  static Ed25519KeyPair generate();
  static Ed25519KeyPair fromPrivatePem(std::string_view pem);

  std::string privatePem() const;
  std::array<std::uint8_t, 32> publicKey() const;
  // RFC 8032 signature over the message.
  std::array<std::uint8_t, 64> sign(common::ByteView message) const;

 private:
  explicit Ed25519KeyPair(std::shared_ptr<evp_pkey_st> key);
  std::shared_ptr<evp_pkey_st> _key;
};

}  // namespace qox::tools
