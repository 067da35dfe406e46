/*
 * Holds a P-256 private key in OpenSSL's form and offers its public point and ES256 signatures.
 * Both factories hand on only a non-null key on that curve, which the fixed 32-byte widths below
 * rely on. `publicJwk` is built from `x` and `y`, and `signEs256` converts what `signDer` makes.
 */
#include "tools/qox-sign/p256_key_pair.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstring>
#include <stdexcept>

#include "common/base64url.h"
#include "tools/qox-sign/openssl_handles.h"

namespace qox::tools {

using detail::Owned;

P256KeyPair::P256KeyPair(std::shared_ptr<evp_pkey_st> key) : _key(std::move(key)) {}

P256KeyPair P256KeyPair::generate() {
  return P256KeyPair(detail::sharedKey(EVP_EC_gen("P-256"), "cannot make a P-256 key"));
}

P256KeyPair P256KeyPair::fromPrivatePem(std::string_view pem) {
  // "EC" fits a key on any curve, so the group is checked as well; prime256v1 is OpenSSL's name
  // for P-256. A P-384 key passes here and is refused below.
  auto key = detail::readPrivatePem(pem, "EC");
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    throw std::runtime_error("the key is not on P-256");
  }
  return P256KeyPair(std::move(key));
}

std::string P256KeyPair::privatePem() const { return detail::writePrivatePem(_key.get()); }

namespace {

// OpenSSL allocates the number because `raw` starts null, so it is owned here. A BIGNUM keeps no
// leading zeros; the padded write restores them, so a coordinate that fits 31 bytes comes out with
// a 0 byte in front.
std::array<std::uint8_t, 32> coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("no public point");
  Owned<BIGNUM> bn(raw);
  std::array<std::uint8_t, 32> out{};
  if (BN_bn2binpad(bn.get(), out.data(), out.size()) != 32) {
    throw std::runtime_error("public point too wide");
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> P256KeyPair::x() const {
  return coordinate(_key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
}

std::array<std::uint8_t, 32> P256KeyPair::y() const {
  return coordinate(_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
}

nlohmann::ordered_json P256KeyPair::publicJwk(std::string_view kid) const {
  return {{"kty", "EC"},
          {"crv", "P-256"},
          {"kid", kid},
          {"x", common::base64UrlEncode(x())},
          {"y", common::base64UrlEncode(y())}};
}

common::Bytes P256KeyPair::signDer(common::ByteView message) const {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // The first call has no output buffer and only asks for the largest size; the second signs and
  // sets the real one. DER length varies with the numbers, at most 72 bytes here (2 + 2 * 35), so
  // the buffer is cut to fit afterwards.
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, _key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  common::Bytes der(length);
  if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  der.resize(length);
  return der;
}

std::array<std::uint8_t, 64> P256KeyPair::signEs256(common::ByteView message) const {
  const common::Bytes der = signDer(message);
  const unsigned char* cursor = der.data();
  Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig) throw std::runtime_error("cannot read the signature");
  std::array<std::uint8_t, 64> out{};
  // R fills bytes 0 to 31 and S bytes 32 to 63, each padded on the left, because the raw form has
  // no lengths to tell them apart. Both numbers still belong to `sig` and must not be freed.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32) {
    throw std::runtime_error("signature too wide");
  }
  return out;
}

}  // namespace qox::tools
