#include "app/routing/link_stream.h"

#include <stdexcept>
#include <utility>

namespace qox::app {

LinkStream::LinkStream(Start start) : _start(std::move(start)) {}

core::Subscription LinkStream::listen(Listener listener) {
  if (_listened) throw std::logic_error("the link stream has already been listened to");
  _listened = true;
  // The sink stops forwarding once the listen is cancelled, even for values already under way.
  auto target = std::make_shared<Listener>(std::move(listener));
  Listener sink = [weak = std::weak_ptr<Listener>(target)](const QUrl& link) {
    if (auto listener = weak.lock()) (*listener)(link);
  };
  auto sources = std::make_shared<std::vector<core::Subscription>>(_start(std::move(sink)));
  return core::Subscription([target, sources]() mutable {
    sources->clear();
    target.reset();
  });
}

}  // namespace qox::app
