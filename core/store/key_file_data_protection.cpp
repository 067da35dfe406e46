/*
 * Seals and opens byte strings with AES-256-GCM under a key held in a private file. Both public
 * calls take the mutex and then ask key() for the key, which is read or made once and kept in
 * memory until the destructor wipes it. Only protect may make a key; unprotect without a usable
 * one gives nothing.
 */
#include "core/store/key_file_data_protection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "common/aes_gcm.h"
#include "common/secure_random.h"
#include "core/store/platform_storage_error.h"
#include "core/store/private_files.h"

namespace qox::core {
namespace {

// Binds sealed data to this use and layout.
const common::ByteView kAssociated = common::asBytes("qox/secure-store/v1");

}  // namespace

KeyFileDataProtection::KeyFileDataProtection(std::filesystem::path keyFile)
    : _keyFile(std::move(keyFile)) {}

KeyFileDataProtection::~KeyFileDataProtection() {
  if (_key) OPENSSL_cleanse(_key->data(), _key->size());
}

// Call with _mutex held; the pointer leads into _key and stays good for the object's life.
const KeyFileDataProtection::Key* KeyFileDataProtection::key(bool create) {
  if (_key) return &*_key;
  // The second pass serves the loser of a race: publish found a key file made meanwhile, so the
  // next read takes that key. Losing twice ends in the throw below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto stored = private_files::read(_keyFile);
    if (stored && stored->size() == Key().size()) {
      _key.emplace();
      std::copy(stored->begin(), stored->end(), _key->begin());
      OPENSSL_cleanse(stored->data(), stored->size());
      return &*_key;
    }
    if (stored) OPENSSL_cleanse(stored->data(), stored->size());
    // An unprotect stops here and leaves a file of the wrong size in place; only protect goes on
    // to replace it.
    if (!create) return nullptr;
    if (stored) private_files::remove(_keyFile);
    private_files::ensureFolder(_keyFile.parent_path());
    Key fresh{};
    if (!common::secureRandomBytes(fresh)) {
      throw PlatformStorageError("make key", "random source failed");
    }
    const bool made = private_files::publish(_keyFile, fresh);
    if (made) {
      _key = fresh;
      OPENSSL_cleanse(fresh.data(), fresh.size());
      return &*_key;
    }
    // Another process made the key first: use that one.
    OPENSSL_cleanse(fresh.data(), fresh.size());
  }
  throw PlatformStorageError("make key", "key file keeps changing");
}

common::Bytes KeyFileDataProtection::protect(common::ByteView plain) {
  std::lock_guard lock(_mutex);
  return common::aes256GcmSeal(*key(true), plain, kAssociated);
}

std::optional<common::Bytes> KeyFileDataProtection::unprotect(common::ByteView sealed) {
  std::lock_guard lock(_mutex);
  const Key* current = key(false);
  if (current == nullptr) return std::nullopt;
  return common::aes256GcmOpen(*current, sealed, kAssociated);
}

}  // namespace qox::core
