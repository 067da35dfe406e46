#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/store/data_protection.h"

namespace qox::core {

// Data protection where the system offers none: AES-256-GCM under a random 256-bit key of
// this user, kept in its own private file (mode 0600 in a 0700 folder). The key is made on the
// first protect; a key file of the wrong size is replaced, which leaves what the old key
// sealed unreadable.
class KeyFileDataProtection final : public DataProtection {
 public:
  explicit KeyFileDataProtection(std::filesystem::path keyFile);
  ~KeyFileDataProtection() override;

  common::Bytes protect(common::ByteView plain) override;
  std::optional<common::Bytes> unprotect(common::ByteView sealed) override;

 private:
  using Key = std::array<std::uint8_t, 32>;
  // The key from its file, made when `create` and none usable exists; nothing otherwise.
  const Key* key(bool create);

  std::filesystem::path _keyFile;
  std::mutex _mutex;
  std::optional<Key> _key;
};

}  // namespace qox::core
