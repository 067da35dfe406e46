// Windows form: the data-protection API for the current user.
// windows.h first: dpapi.h needs its definitions.
#include <windows.h>

#include <dpapi.h>

#include <string>

#include "core/store/data_protection.h"
#include "core/store/platform_storage_error.h"

namespace qox::core {
namespace {

// The result borrows the view's memory, so the bytes must outlive the call that uses it. pbData is
// not const in the Windows type, but the input blobs are only read.
DATA_BLOB blobOf(common::ByteView bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(bytes.data()));
  return blob;
}

// Copies the system's buffer, then wipes it before LocalFree, because on the way out of unprotect
// it holds plain text.
common::Bytes takeBlob(DATA_BLOB& blob) {
  common::Bytes bytes(blob.pbData, blob.pbData + blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

class UserDpapi final : public DataProtection {
 public:
  common::Bytes protect(common::ByteView plain) override {
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"QOX", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
      throw PlatformStorageError("protect data", std::to_string(GetLastError()));
    }
    return takeBlob(out);
  }

  std::optional<common::Bytes> unprotect(common::ByteView sealed) override {
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      // Any refusal becomes an empty result rather than an error; SecureKeyValueFile::load takes
      // that as an unusable file and deletes it.
      return std::nullopt;
    }
    return takeBlob(out);
  }
};

}  // namespace

std::unique_ptr<DataProtection> makeUserDataProtection(const std::filesystem::path&) {
  return std::make_unique<UserDpapi>();
}

}  // namespace qox::core
