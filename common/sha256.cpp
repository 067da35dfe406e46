/*
 * Wraps an OpenSSL digest context for hashing in pieces; the one-shot functions run the same
 * constructor, update and finish sequence.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qox::common {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : _ctx(new Context) {
  _ctx->md = EVP_MD_CTX_new();
  if (_ctx->md == nullptr || EVP_DigestInit_ex(_ctx->md, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so both allocations are released
    // here. EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(_ctx->md);
    delete _ctx;
    throw std::runtime_error("sha256: digest context unavailable");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(_ctx->md);
  delete _ctx;
}

void Sha256::update(ByteView data) {
  if (!data.empty() && EVP_DigestUpdate(_ctx->md, data.data(), data.size()) != 1) {
    throw std::runtime_error("sha256: update failed");
  }
}

// This finalises the context and nothing restarts it, so call it once, after the last update.
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_ctx->md, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("sha256: final failed");
  }
  return digest;
}

Sha256Digest sha256(ByteView data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string sha256Hex(std::string_view data) { return toHex(sha256(asBytes(data))); }

}  // namespace qox::common
