#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bytes.h"

struct evp_pkey_st;

namespace qox::tools {

// A P-256 key pair for signing catalog and refusal statements (ES256). Made fresh or read
// from a PKCS#8 PEM file; the private half never leaves this object except through
// `privatePem`, which the signing tool writes to a file the caller names.
class P256KeyPair {
 public:
  // Throws std::runtime_error when OpenSSL cannot make or read a key.
  static P256KeyPair generate();
  static P256KeyPair fromPrivatePem(std::string_view pem);

  std::string privatePem() const;
  // The affine coordinates of the public point, 32 bytes each, big-endian.
  std::array<std::uint8_t, 32> x() const;
  std::array<std::uint8_t, 32> y() const;
  // The public key as a JWK: kty, crv, kid, x, y (unpadded base64url).
  nlohmann::ordered_json publicJwk(std::string_view kid) const;

  // ECDSA P-256 over SHA-256 of the message: the DER form OpenSSL makes, and the raw 64-byte
  // R || S form of JWS (RFC 7518 section 3.4).
  common::Bytes signDer(common::ByteView message) const;
  std::array<std::uint8_t, 64> signEs256(common::ByteView message) const;

 private:
  explicit P256KeyPair(std::shared_ptr<evp_pkey_st> key);
  std::shared_ptr<evp_pkey_st> _key;
};

}  // namespace qox::tools
