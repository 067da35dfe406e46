/*
 * Verifies ECDSA signatures over P-256 with OpenSSL and offers two separate checks on the
 * coordinates of a point. Verification builds a key from x and y, turns the raw signature into
 * DER, and lets OpenSSL hash the message and check the result. The coordinate checks work on the
 * curve constants here and are not called by the verification. OpenSSL objects are held by
 * unique_ptr with small deleters, so every early return releases them.
 */
#include "common/ecdsa_p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace qox::common {
namespace {

// P-256 domain parameters, FIPS 186-4 D.1.2.3 (SEC 2 secp256r1).
constexpr std::array<std::uint8_t, 32> kPrime = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::array<std::uint8_t, 32> kB = {
    0x5a, 0xc6, 0x35, 0xd8, 0xaa, 0x3a, 0x93, 0xe7, 0xb3, 0xeb, 0xbd, 0x55, 0x76, 0x98, 0x86, 0xbc,
    0x65, 0x1d, 0x06, 0xb0, 0xcc, 0x53, 0xb0, 0xf6, 0x3b, 0xce, 0x3c, 0x3e, 0x27, 0xd2, 0x60, 0x4b};

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct SigFree {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads the bytes as an unsigned big-endian number. The result is null when OpenSSL cannot
// allocate it, so callers test it before use.
Bn bignum(std::span<const std::uint8_t> bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

std::unique_ptr<EVP_PKEY, PkeyFree> loadPublicKey(P256Coordinate x, P256Coordinate y) {
  // One form byte, then x at offset 1 and y at offset 33, makes 65 bytes.
  std::array<unsigned char, 65> point{};
  point[0] = 0x04;  // uncompressed form (SEC 1, 2.3.3)
  std::memcpy(point.data() + 1, x.data(), 32);
  std::memcpy(point.data() + 33, y.data(), 32);
  char group[] = "prime256v1";
  // The parameters only point at group and point, so both arrays must stay alive until
  // EVP_PKEY_fromdata has run. The length 0 lets OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

// The DER form OpenSSL verifies (RFC 3279 Ecdsa-Sig-Value) of a raw R || S signature.
std::optional<Bytes> toDer(std::span<const std::uint8_t, 64> signature) {
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  Bn r = bignum(signature.first<32>());
  Bn s = bignum(signature.last<32>());
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure the two Bn owners still
  // free them; after success they must let go, or the numbers would be freed twice.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
  r.release();  // owned by sig now
  s.release();
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_ECDSA_SIG allocates the buffer itself, which is why it is released
  // with OPENSSL_free after the copy.
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

}  // namespace

bool p256IsFieldElement(P256Coordinate value) {
  // For big-endian numbers of equal length, byte order is numeric order. The comparison is strict,
  // so p itself is refused.
  return std::lexicographical_compare(value.begin(), value.end(), kPrime.begin(), kPrime.end());
}

bool p256IsOnCurve(P256Coordinate x, P256Coordinate y) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // Factoring x^3 - 3x as (x^2 - 3) * x saves a multiplication. A failed allocation or arithmetic
  // step answers false, just like a point off the curve.
  Bn p = bignum(kPrime), b = bignum(kB), bx = bignum(x), by = bignum(y);
  Bn lhs(BN_new()), rhs(BN_new()), t(BN_new()), three(BN_new());
  if (!ctx || !p || !b || !bx || !by || !lhs || !rhs || !t || !three) return false;
  // lhs = y^2 mod p; rhs = (x^2 - 3) * x + b mod p. BN_mod_* give residues in [0, p).
  return BN_set_word(three.get(), 3) == 1 &&
         BN_mod_sqr(lhs.get(), by.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_sqr(t.get(), bx.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_sub(t.get(), t.get(), three.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_mul(t.get(), t.get(), bx.get(), p.get(), ctx.get()) == 1 &&
         BN_mod_add(rhs.get(), t.get(), b.get(), p.get(), ctx.get()) == 1 &&
         BN_cmp(lhs.get(), rhs.get()) == 0;
}

EcdsaVerdict ecdsaP256Verify(P256Coordinate x, P256Coordinate y, ByteView message,
                             std::span<const std::uint8_t, 64> signature) {
  // The key is loaded first, so a bad key is reported as unreadableKey even if the signature is
  // bad too.
  const auto key = loadPublicKey(x, y);
  if (!key) return EcdsaVerdict::unreadableKey;
  const auto der = toDer(signature);
  if (!der) return EcdsaVerdict::invalid;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return EcdsaVerdict::invalid;
  }
  const int verdict =
      EVP_DigestVerify(ctx.get(), der->data(), der->size(), message.data(), message.size());
  // OpenSSL answers 1 for a match, 0 for a mismatch and may answer a negative value for an error,
  // so only 1 counts as valid.
  return verdict == 1 ? EcdsaVerdict::valid : EcdsaVerdict::invalid;
}

}  // namespace qox::common
