/*
 * Selects the key-file implementation, with its key stored as secure-store.key inside the given
 * folder.
 */
#include "core/store/data_protection.h"
#include "core/store/key_file_data_protection.h"

namespace qox::core {

std::unique_ptr<DataProtection> makeUserDataProtection(const std::filesystem::path& folder) {
  return std::make_unique<KeyFileDataProtection>(folder / "secure-store.key");
}

}  // namespace qox::core
