#pragma once

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "windows_engine/helper_reply.h"

namespace qox::core {

// The app's end of the helper's pipe: one request and one reply per connection.
class HelperTransport {
 public:
  virtual ~HelperTransport();

  // Sends the request (its keys in their order) and decodes the reply. Fails with
  // HelperUnavailable, or with the JSON parser's error for a reply line that is not JSON.
  virtual QCoro::Task<HelperReply> send(nlohmann::ordered_json request) = 0;

  // Opens the pipe and closes it again at once. True when it opened; false when there is no
  // pipe (the helper is not installed or not running). A pipe that is there but cannot be
  // opened, or whose server is not trusted, fails with HelperUnavailable: the helper may still
  // run behind it.
  virtual QCoro::Task<bool> isInstalled() = 0;
};

}  // namespace qox::core
