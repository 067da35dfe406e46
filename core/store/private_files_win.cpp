// Windows form: the files live in the user's roaming profile, whose inherited access list
// admits only the user, SYSTEM and administrators.
#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "common/bytes.h"
#include "core/store/platform_storage_error.h"
#include "core/store/private_files.h"

namespace qox::core::private_files {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* step, DWORD error) {
  throw PlatformStorageError(step, std::to_string(error));
}

// Owns a file handle. CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that is
// the value tested here.
class Handle {
 public:
  explicit Handle(HANDLE handle) : _handle(handle) {}
  ~Handle() {
    if (_handle != INVALID_HANDLE_VALUE) CloseHandle(_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return _handle; }
  bool valid() const { return _handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE _handle;
};

// Gives the path of a new, flushed and closed file beside the target; the caller must move or
// delete it. On a failed write it deletes the file itself and throws.
fs::path writeTemporary(const fs::path& file, common::ByteView data) {
  // The system's generator: this layer uses Win32 and the standard library only.
  std::uint8_t suffix[8];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, suffix, sizeof suffix, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw PlatformStorageError("name temporary file", "random source failed");
  }
  fs::path temporary = file;
  temporary += ".tmp-" + common::toHex(suffix);
  bool failed = false;
  DWORD error = 0;
  {
    // CREATE_NEW fails if the name is taken, so an existing file is not overwritten.
    Handle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) fail("create file", GetLastError());
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
      // WriteFile counts in 32 bits, so the data goes in pieces of at most 1 MiB: 2.5 MiB takes
      // writes of 1, 1 and 0.5 MiB. The explicit template argument keeps a min macro of windows.h
      // from expanding here.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
      DWORD written = 0;
      ok = WriteFile(handle.get(), data.data() + done, chunk, &written, nullptr) != 0;
      done += written;
    }
    ok = ok && FlushFileBuffers(handle.get()) != 0;
    if (!ok) {
      failed = true;
      // Read inside the block, because closing the handle at its end may change the last error.
      error = GetLastError();
    }
  }
  if (failed) {
    // Deleted once closed: the file was opened without sharing.
    DeleteFileW(temporary.c_str());
    fail("write file", error);
  }
  return temporary;
}

}  // namespace

void ensureFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PlatformStorageError("make folder", std::to_string(error.value()));
}

std::optional<common::Bytes> read(const fs::path& file) {
  Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    // A missing folder counts as a missing file, so a read before anything was saved gives
    // nothing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    fail("open file", error);
  }
  common::Bytes data;
  std::uint8_t buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &n, nullptr)) {
      fail("read file", GetLastError());
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

void replace(const fs::path& file, common::ByteView data) {
  const fs::path temporary = writeTemporary(file, data);
  // The temporary file lies in the same folder, so the move is a rename on one volume;
  // write-through makes the call return only after the move has reached the disk.
  if (!MoveFileExW(temporary.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    fail("replace file", error);
  }
}

bool publish(const fs::path& file, common::ByteView data) {
  const fs::path temporary = writeTemporary(file, data);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken, which makes the check
  // and the creation one step. A loser deletes its temporary file and reports false.
  if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    fail("publish file", error);
  }
  return true;
}

void remove(const fs::path& file) {
  if (!DeleteFileW(file.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) fail("delete file", error);
  }
}

}  // namespace qox::core::private_files
