#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/data_dirs.h"

namespace qox::helper {

// A file the helper writes inside its protected folders, held by its own handle: opened
// without following links, so whatever later happens to the name, writes and truncation reach
// the file that was checked.
class ProtectedFile {
 public:
  ProtectedFile() = default;
  ProtectedFile(ProtectedFile&& other) noexcept;
  ProtectedFile& operator=(ProtectedFile&& other) noexcept;
  ProtectedFile(const ProtectedFile&) = delete;
  ProtectedFile& operator=(const ProtectedFile&) = delete;
  ~ProtectedFile();

  // A log: opened for appending (created 0600 when missing); it must be a regular file with
  // one link and a trusted owner.
  static DirError openLog(std::string_view path, const std::vector<DirOwner>& owners,
                          ProtectedFile& file);

  // A fresh file in place of whatever had the name (a file or a link is deleted, never
  // followed), created exclusively with mode 0600.
  static DirError createFresh(std::string_view path, ProtectedFile& file);

  bool isOpen() const { return _fd >= 0; }
  // The open descriptor, for handing the file to a child process as its output.
  int descriptor() const { return _fd; }
  DirError write(std::string_view data);
  // Empties the file through the handle.
  DirError truncate();
  // The file's size now, through the handle.
  DirError size(std::uint64_t& bytes) const;
  // A log's rotation: the file takes the name previous (replacing what had it) and a fresh log
  // is opened under the file's own name as openLog opens it, taking this one's place. On
  // failure this stays a log that can be written, under its old name where the rename failed.
  DirError rotate(std::string_view previous, const std::vector<DirOwner>& owners);

 private:
  explicit ProtectedFile(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}
  void close();

  int _fd = -1;
  std::string _path;
};

}  // namespace qox::helper
