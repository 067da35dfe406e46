/*
 * Turns each refusal into one line for the limiter, and on destruction flushes the user's count
 * only if this object reported a refusal.
 */
#include "helper/refusal_log.h"

#include <utility>

namespace qox::helper {

RefusalLog::RefusalLog(std::string user, RefusalLimiter& limiter)
    : _user(std::move(user)), _limiter(limiter) {}

RefusalLog::~RefusalLog() {
  if (_any) _limiter.flush(_user);
}

void RefusalLog::refused(std::string_view op, std::string_view reason) {
  _any = true;
  std::string line(op);
  line.append(" refused: ").append(reason);
  _limiter.log(_user, line);
}

}  // namespace qox::helper
