// Windows form: qox-update in the user's temporary folder. Reparse points (links, junctions,
// mount points) are deleted as themselves and never entered.
#include <windows.h>

#include <string>
#include <vector>

#include "core/store/platform_storage_error.h"
#include "core/update/update_folder.h"

namespace qox::core::update_folder {
namespace {

namespace fs = std::filesystem;

// Takes the code as an argument because a cleanup call such as FindClose may replace what
// GetLastError gives. The code becomes decimal text: 5 gives "5".
[[noreturn]] void fail(const std::string& step, DWORD error) {
  throw PlatformStorageError(step, std::to_string(static_cast<unsigned long>(error)));
}

bool isReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The attributes come from the listing and are passed on to removeEntry, which does not query the
// entry again.
struct Entry {
  std::wstring name;
  DWORD attributes;
};

// Reads the whole listing and closes the search handle before it returns, so deletions never run
// while the folder is being enumerated.
std::vector<Entry> entriesOf(const fs::path& folder) {
  std::vector<Entry> entries;
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW data{};
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No match at all, not even "." or "..", means an empty folder and not a failure.
    if (error == ERROR_FILE_NOT_FOUND) return entries;
    fail("list update folder", error);
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({name, data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  // FindNextFileW returns false both at the end and on failure; the code tells which, and is taken
  // before FindClose can change it.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) fail("list update folder", error);
  return entries;
}

void removeEntry(const fs::path& path, DWORD attributes) {
  const std::wstring text = path.wstring();
  // DeleteFileW refuses a read-only file, so the flag is cleared first. The result is not checked
  // here: if the flag stays, the removal below reports the failure.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(text.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (isFolder(attributes)) {
    // A junction or folder link goes as itself: RemoveDirectoryW removes the reparse point,
    // not what it leads to. Only a real folder is entered.
    if (!isReparsePoint(attributes)) {
      for (const Entry& inner : entriesOf(path)) removeEntry(path / inner.name, inner.attributes);
    }
    // RemoveDirectoryW takes only an empty folder, hence the contents first. An entry already gone
    // counts as removed.
    if (!RemoveDirectoryW(text.c_str())) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        fail("remove update folder entry", error);
      }
    }
    return;
  }
  if (!DeleteFileW(text.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) fail("remove update folder entry", error);
  }
}

}  // namespace

fs::path ensure() {
  std::vector<wchar_t> buffer(MAX_PATH + 2);
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // On success the length leaves out the terminating null; when the buffer is too small it is the
  // size needed instead, so a length at or above the buffer's size means there is no path to read.
  if (length == 0 || length >= buffer.size()) fail("find temporary folder", GetLastError());
  const fs::path folder = fs::path(std::wstring(buffer.data(), length)) / L"qox-update";
  if (!CreateDirectoryW(folder.wstring().c_str(), nullptr)) {
    const DWORD error = GetLastError();
    // The same code comes back for a file or link of that name, so the attributes are checked
    // next.
    if (error != ERROR_ALREADY_EXISTS) fail("make update folder", error);
  }
  const DWORD attributes = GetFileAttributesW(folder.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail("check update folder", GetLastError());
  // A junction carries both the directory and the reparse flag, so the folder test alone would
  // admit it.
  if (!isFolder(attributes) || isReparsePoint(attributes)) {
    throw PlatformStorageError("check update folder", "not a real folder");
  }
  return folder;
}

void removeAllBut(const fs::path& folder, const std::string& keep) {
  const DWORD attributes = GetFileAttributesW(folder.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    fail("inspect update folder", error);
  }
  if (!isFolder(attributes) || isReparsePoint(attributes)) {
    throw PlatformStorageError("inspect update folder", "not a real folder");
  }
  // Converted once, as the listing gives wide names. The comparison is exact, case included:
  // keeping "a.exe" does not spare "A.exe".
  const std::wstring kept = fs::path(keep).wstring();
  for (const Entry& entry : entriesOf(folder)) {
    if (entry.name != kept) removeEntry(folder / entry.name, entry.attributes);
  }
}

}  // namespace qox::core::update_folder
