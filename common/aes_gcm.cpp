/*
 * Seals and opens byte strings with AES-256-GCM, keeping nonce, ciphertext and tag in one buffer.
 * Sealing draws a random nonce and passes it to the variant that takes one, which does the
 * encryption; opening cuts the buffer apart at the same fixed offsets. Each call owns its cipher
 * context, so calls share no state. The OpenSSL steps must run in order: key and nonce, associated
 * data, text, final step. The tag is read after the final step when sealing, but set before it
 * when opening.
 */
#include "common/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "common/secure_random.h"

namespace qox::common {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Cipher newCipher() {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("aes-gcm: cannot allocate a cipher context");
  return ctx;
}

void checkSizes(ByteView key, ByteView a, ByteView b) {
  if (key.size() != kAes256KeySize) throw std::invalid_argument("aes-gcm: key is not 32 bytes");
  // OpenSSL takes these lengths as int, so the bound keeps the later static_cast<int> calls from
  // changing a size.
  if (a.size() > INT_MAX || b.size() > INT_MAX) {
    throw std::invalid_argument("aes-gcm: input too large");
  }
}

}  // namespace

Bytes aes256GcmSeal(ByteView key, ByteView plaintext, ByteView associated) {
  Bytes nonce(kAesGcmNonceSize);
  if (!secureRandomBytes(nonce)) throw std::runtime_error("aes-gcm: the random source failed");
  return aes256GcmSealWithNonce(key, nonce, plaintext, associated);
}

Bytes aes256GcmSealWithNonce(ByteView key, ByteView nonce, ByteView plaintext,
                             ByteView associated) {
  checkSizes(key, plaintext, associated);
  if (nonce.size() != kAesGcmNonceSize) {
    throw std::invalid_argument("aes-gcm: nonce is not 12 bytes");
  }
  Cipher ctx = newCipher();
  // The ciphertext is as long as the plaintext: 5 bytes of text give 12 + 5 + 16 = 33, with the
  // ciphertext at offset 12 and the tag at 17.
  Bytes out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int length = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
  if (ok && !associated.empty()) {
    // A null output pointer tells OpenSSL that these bytes are associated data, which is
    // authenticated but not encrypted.
    ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, associated.data(),
                           static_cast<int>(associated.size())) == 1;
  }
  std::uint8_t* body = out.data() + kAesGcmNonceSize;
  int written = 0;
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), body, &length, plaintext.data(),
                           static_cast<int>(plaintext.size())) == 1;
    written = length;
  }
  // In GCM the final step adds no ciphertext; it completes the tag, so it must come before the tag
  // is fetched.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + written, &length) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                                 body + plaintext.size()) == 1;
  if (!ok) throw std::runtime_error("aes-gcm: encryption failed");
  return out;
}

std::optional<Bytes> aes256GcmOpen(ByteView key, ByteView sealed, ByteView associated) {
  checkSizes(key, sealed, associated);
  // Without this check the unsigned subtraction below would wrap. Exactly 28 bytes is allowed and
  // stands for an empty plaintext.
  if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize) return std::nullopt;
  const ByteView nonce = sealed.first(kAesGcmNonceSize);
  const ByteView body =
      sealed.subspan(kAesGcmNonceSize, sealed.size() - kAesGcmNonceSize - kAesGcmTagSize);
  Bytes tag(sealed.end() - kAesGcmTagSize, sealed.end());
  Cipher ctx = newCipher();
  Bytes plain(body.size());
  int length = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    throw std::runtime_error("aes-gcm: decryption setup failed");
  }
  if (!associated.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, associated.data(),
                                               static_cast<int>(associated.size())) != 1) {
    return std::nullopt;
  }
  int written = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body.data(),
                          static_cast<int>(body.size())) != 1) {
      return std::nullopt;
    }
    written = length;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                          tag.data()) != 1) {
    throw std::runtime_error("aes-gcm: cannot set the tag");
  }
  // Only this step compares the tag. Until it succeeds the bytes in plain are unauthenticated, so
  // they are not returned earlier.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &length) != 1) return std::nullopt;
  return plain;
}

}  // namespace qox::common
