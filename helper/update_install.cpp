#include "helper/update_install.h"

namespace qox::helper {

UpdateError installUpdate(std::string_view, std::string_view, const peer&) {
  return std::string("update: not supported by this helper");
}

}  // namespace qox::helper
