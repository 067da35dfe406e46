#pragma once

#include <string>

namespace qox::helper {

// One reply of the helper's protocol. Written as one compact JSON object with the keys in this
// order: ok, running, pid, error, and build only when it is not empty.
struct response {
  bool OK = false;
  bool Running = false;
  int Pid = 0;
  std::string Error;
  std::string Build;

  // The object and its line feed. Strings are escaped as JSON requires, and further "<", ">",
  // "&", U+2028 and U+2029 as \u escapes; bytes that are not UTF-8 become \ufffd.
  std::string encode() const;
};

}  // namespace qox::helper
