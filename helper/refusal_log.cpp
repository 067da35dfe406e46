#include "helper/refusal_log.h"

#include <string>

#include "helper/helper_log.h"

namespace qox::helper {

RefusalLog::~RefusalLog() {
  if (_more > 0) {
    logLine(std::to_string(_more) + " more refused requests on the same connection");
  }
}

void RefusalLog::refused(std::string_view op, std::string_view reason) {
  if (_logged) {
    ++_more;
    return;
  }
  _logged = true;
  std::string line(op);
  line.append(" refused: ").append(reason);
  logLine(line);
}

}  // namespace qox::helper
