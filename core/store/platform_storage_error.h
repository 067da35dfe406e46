#pragma once

#include <stdexcept>
#include <string>

namespace qox::core {

// A failure of the operating system under the secure store: a file that cannot be written, a
// folder that cannot be made, a refused data-protection call. The code names the system's
// error ("EACCES" on Linux, the GetLastError number on Windows); no stored value ever appears
// in it or in the text.
class PlatformStorageError : public std::runtime_error {
 public:
  PlatformStorageError(std::string step, std::string code)
      : std::runtime_error(step + ": " + code), _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }

 private:
  std::string _code;
};

}  // namespace qox::core
