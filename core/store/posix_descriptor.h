#pragma once

#include <unistd.h>

#include <string>
#include <utility>

#include "core/store/platform_storage_error.h"

// Small pieces of the POSIX file layers (private files, the download folder).
namespace qox::core::posix {

// The system's name of an errno value ("EACCES"), or "errno N".
inline std::string errnoCode(int error) {
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? name : "errno " + std::to_string(error);
}

[[noreturn]] inline void fail(const std::string& step, int error) {
  throw PlatformStorageError(step, errnoCode(error));
}

// An open file descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

}  // namespace qox::core::posix
