// Windows form: the known folder of roaming application data.
// windows.h first: the shell headers need its definitions.
#include <windows.h>

#include <shlobj.h>

#include <knownfolders.h>

#include <string>

#include "core/store/platform_storage_error.h"
#include "core/store/roaming_folder.h"

namespace qox::core {

std::filesystem::path userRoamingFolder() {
  PWSTR path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    throw PlatformStorageError("find roaming folder",
                               std::to_string(static_cast<unsigned long>(result)));
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder / L"QOX";
}

}  // namespace qox::core
