/*
 * Gives OpenSSL objects C++ owners, so they are freed on every way out, exceptions included, and
 * reads and writes private keys as PEM for both key-pair classes. Short-lived objects sit in
 * `Owned`; keys go through `sharedKey`, which turns a null result into an exception.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qox::tools::detail {

struct OpenSslFree {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Takes over the caller's reference: the key is freed with the last copy of the pointer.
inline std::shared_ptr<EVP_PKEY> sharedKey(EVP_PKEY* key, const char* what) {
  if (key == nullptr) throw std::runtime_error(what);
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// Reads a private key from PEM text and checks its type.
inline std::shared_ptr<EVP_PKEY> readPrivatePem(std::string_view pem, const char* type) {
  // The BIO reads the caller's memory in place, so `pem` must outlive it.
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("cannot read the key");
  auto key = sharedKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                       "the file holds no private key");
  if (EVP_PKEY_is_a(key.get(), type) != 1) {
    throw std::runtime_error(std::string("the key is not an ") + type + " key");
  }
  return key;
}

inline std::string writePrivatePem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher means the PEM is written unencrypted.
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write the private key");
  }
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the string has to be copied out before `bio` is
  // freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace qox::tools::detail
