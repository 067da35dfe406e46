#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

#include "core/runtime/method_channel.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::core {

// One end of an in-process event channel: the app's end listens to a stream of events that the
// platform's end sends while someone listens. Starting and ending a listen reach the platform
// end's handlers; events and errors reach the app's listener through the scheduler, after the
// sending step has returned. Both ends have the same name.
class EventChannel {
 public:
  using EventListener = std::function<void(const QVariant& event)>;
  using ErrorListener = std::function<void(const PlatformException& error)>;

  // The two ends of a new channel: the app's first, the platform's second.
  static std::pair<std::shared_ptr<EventChannel>, std::shared_ptr<EventChannel>> makePair(
      QString name, Scheduler& scheduler);

  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  const QString& name() const;

  // The app's end: listens until the subscription ends. One listener at a time; a new listen
  // replaces the last one.
  [[nodiscard]] Subscription listen(EventListener onEvent, ErrorListener onError = {});

  // The platform's end: told when a listen starts and when it ends.
  void setStreamHandler(std::function<void()> onListen, std::function<void()> onCancel = {});
  // Sends an event or an error to the app's listener, if one listens.
  void send(QVariant event);
  void sendError(std::string code, std::string message = {});

  // How often a listen was started on this channel, from either end's view.
  int listens() const;

 private:
  struct Link;
  explicit EventChannel(std::shared_ptr<Link> link);

  std::shared_ptr<Link> _link;
};

}  // namespace qox::core
