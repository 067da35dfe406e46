#pragma once

#include <string>
#include <string_view>

// One request line of the helper's protocol, decoded leniently: member names match the keys
// ignoring letter case, unknown members are ignored, a repeated member's last value wins and
// null leaves a field as it is.
namespace qox::helper {

struct request {
  std::string Op;          // "op": status, start, stop, forget, update
  std::string ConfigPath;  // "config_path": start
  std::string Selected;    // "selected": start, only logged
  std::string Envelope;    // "envelope": update, the raw JSON value as written
  std::string Path;        // "path": update

  // False when the line is no JSON value, has more than white space after it, is not an
  // object or null, or gives a field a value of another type than a string (any value for
  // "envelope"). A line holding only null decodes to an empty request.
  static bool decode(std::string_view line, request& out);
};

}  // namespace qox::helper
