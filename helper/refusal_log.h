#pragma once

#include <string>
#include <string_view>

#include "helper/refusal_limiter.h"

namespace qox::helper {

// The refusals of one connection in the helper log, as "%s refused: %v", bounded per calling
// user by the limiter (one line per user per second; the others are counted). When the
// connection ends, a count still untold is written if the user's second has passed.
class RefusalLog {
 public:
  // user: the connection's account as the connection limit counts it.
  explicit RefusalLog(std::string user = {}, RefusalLimiter& limiter = RefusalLimiter::process());
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;
  ~RefusalLog();

  void refused(std::string_view op, std::string_view reason);

 private:
  const std::string _user;
  RefusalLimiter& _limiter;
  bool _any = false;
};

}  // namespace qox::helper
