#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/bytes.h"

namespace qox::core {

// Encrypts bytes so that only the current user account can read them back. Implementations
// are safe to call from worker threads.
class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // Throws PlatformStorageError when the system refuses.
  virtual common::Bytes protect(common::ByteView plain) = 0;
  // The plain bytes, or nothing when these bytes were not protected for this user (or were
  // changed since). Throws PlatformStorageError when the system itself fails.
  virtual std::optional<common::Bytes> unprotect(common::ByteView sealed) = 0;
};

// The current user's protection: the Windows data-protection API on Windows; elsewhere
// AES-256-GCM under a random key kept in a file readable only by the user inside `folder`
// (which the call does not create yet).
std::unique_ptr<DataProtection> makeUserDataProtection(const std::filesystem::path& folder);

}  // namespace qox::core
