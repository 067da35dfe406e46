/*
 * Joins two channel ends through one shared Link, so a listener set at one end receives what is
 * sent from either. Sending does not call the listener directly: it posts a task to the scheduler,
 * tagged with the id of the listen in force. A new listen replaces the earlier one, and a cancel
 * or a posted task takes effect only while its id still matches.
 */
#include "core/runtime/event_channel.h"

namespace qox::core {

struct EventChannel::Link {
  Link(QString channel, Scheduler& s) : name(std::move(channel)), scheduler(s) {}

  QString name;
  // Held by reference, so the scheduler has to outlive its use by either end.
  Scheduler& scheduler;
  std::uint64_t listening = 0;  // the id of the listen in force; 0 for none
  std::uint64_t lastListen = 0;
  int listens = 0;
  std::shared_ptr<EventListener> onEvent;
  std::shared_ptr<ErrorListener> onError;
  std::function<void()> onListen;
  std::function<void()> onCancel;
};

std::pair<std::shared_ptr<EventChannel>, std::shared_ptr<EventChannel>> EventChannel::makePair(
    QString name, Scheduler& scheduler) {
  auto link = std::make_shared<Link>(std::move(name), scheduler);
  return {std::shared_ptr<EventChannel>(new EventChannel(link)),
          std::shared_ptr<EventChannel>(new EventChannel(link))};
}

EventChannel::EventChannel(std::shared_ptr<Link> link) : _link(std::move(link)) {}

EventChannel::~EventChannel() = default;

const QString& EventChannel::name() const { return _link->name; }

int EventChannel::listens() const { return _link->listens; }

Subscription EventChannel::listen(EventListener onEvent, ErrorListener onError) {
  // Ids only rise. After listen 2 replaces listen 1, cancelling 1 does nothing and events still
  // queued for 1 are dropped.
  const std::uint64_t id = ++_link->lastListen;
  _link->listening = id;
  ++_link->listens;
  _link->onEvent = std::make_shared<EventListener>(std::move(onEvent));
  _link->onError = onError ? std::make_shared<ErrorListener>(std::move(onError)) : nullptr;
  // Runs after the listeners are stored, so an event sent from this handler already belongs to the
  // new listen.
  if (_link->onListen) _link->onListen();
  // The weak pointer keeps a subscription from holding the link alive.
  std::weak_ptr<Link> weak = _link;
  return Subscription([weak, id] {
    const auto link = weak.lock();
    if (!link || link->listening != id) return;
    link->listening = 0;
    link->onEvent.reset();
    link->onError.reset();
    if (link->onCancel) link->onCancel();
  });
}

void EventChannel::setStreamHandler(std::function<void()> onListen,
                                    std::function<void()> onCancel) {
  _link->onListen = std::move(onListen);
  _link->onCancel = std::move(onCancel);
}

void EventChannel::send(QVariant event) {
  if (_link->listening == 0) return;
  // Delivered only while the listen it was sent to is still in force.
  _link->scheduler.post([link = _link, id = _link->listening, event = std::move(event)] {
    if (link->listening == id && link->onEvent) (*link->onEvent)(event);
  });
}

// An error does not end the listen, and it is dropped if no error listener was given.
void EventChannel::sendError(std::string code, std::string message) {
  if (_link->listening == 0) return;
  _link->scheduler.post([link = _link, id = _link->listening,
                         error = PlatformException(std::move(code), std::move(message))] {
    if (link->listening == id && link->onError) (*link->onError)(error);
  });
}

}  // namespace qox::core
