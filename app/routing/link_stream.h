#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "core/runtime/subscription.h"

namespace qox::app {

// A stream of links with a single listener. Nothing runs until it is listened to: the first
// listen starts the sources and hands them the sink; cancelling that listen stops them. A
// stream is listened to once; a second listen throws std::logic_error.
class LinkStream {
 public:
  using Listener = std::function<void(const QUrl&)>;
  // Starts the sources; the subscriptions it answers are cancelled with the listen.
  using Start = std::function<std::vector<core::Subscription>(Listener sink)>;

  explicit LinkStream(Start start);
  LinkStream(const LinkStream&) = delete;
  LinkStream& operator=(const LinkStream&) = delete;

  [[nodiscard]] core::Subscription listen(Listener listener);

 private:
  Start _start;
  bool _listened = false;
};

}  // namespace qox::app
