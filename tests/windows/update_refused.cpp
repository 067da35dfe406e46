// The update operation of the request protocol checks the release with OpenSSL, which this
// Windows build has not: its programs refuse every update with this one text. The real
// operation is tested on Linux.
#include "helper/update_install.h"

namespace qox::helper {

UpdateError installUpdate(std::string_view, std::string_view, const peer&) {
  return "update: the release check is not part of this build";
}

}  // namespace qox::helper
