#pragma once

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "windows_engine/helper_transport.h"

namespace qox::core {

// The helper's answer to an update request as the app reads it.
struct WindowsUpdateReply {
  bool ok = false;      // the helper accepted the release and started its installer
  std::string message;  // why not; empty when ok

  bool operator==(const WindowsUpdateReply&) const = default;
};

// The app's end of the helper's update operation: one request
//   {"op": "update", "envelope": the signed release document, "path": the installer}
// over the helper's pipe. The helper checks the document and the file again on its own.
class WindowsUpdater {
 public:
  static constexpr const char* kRefused = "the QOX helper refused the update";

  explicit WindowsUpdater(std::shared_ptr<HelperTransport> transport);

  // Not ok with the helper's error text, the transport's HelperUnavailable text, or the
  // malformed-reply text for an answer that is not JSON. Other failures reach the caller.
  QCoro::Task<WindowsUpdateReply> install(nlohmann::ordered_json envelope, std::string path);

 private:
  std::shared_ptr<HelperTransport> _transport;
};

}  // namespace qox::core
