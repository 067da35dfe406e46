#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/routing/link_stream.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// The app's end of the runner's link channel "qox/handoff". Links that a second start of the
// runner handed over wait here until the app listens; the first listener makes the app call
// "ready", whose answer (the runner's own queue) goes ahead of links pushed meanwhile. merge()
// joins these links with the start-up link and the platform's links into the app's one link
// stream, in which the same link comes out at most once within 2 s. Surplus and malformed
// links are dropped with a "handoff: " line on the debug console.
class HandoffLinks {
 public:
  using Listener = std::function<void(const QUrl&)>;

  static constexpr std::size_t kQueueLimit = 16;
  static constexpr core::Duration kWindow = std::chrono::seconds(2);

  // Installs the handler on `channel`. `clock` defaults to the scheduler's wall clock.
  HandoffLinks(std::shared_ptr<core::MethodChannel> channel, core::Scheduler& scheduler,
               core::Clock clock = {});
  ~HandoffLinks();
  HandoffLinks(const HandoffLinks&) = delete;
  HandoffLinks& operator=(const HandoffLinks&) = delete;

  // The handed-over links (absolute, fresh), to any number of listeners, each delivered after
  // the step that added it. The first listener (again after all had left) runs _onListen.
  [[nodiscard]] core::Subscription links(Listener listener);

  // The app's link stream: nothing happens until it is listened to.
  std::unique_ptr<LinkStream> merge(core::EventStream<QUrl>& platformLinks,
                                    std::optional<QUrl> initialLink);

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> listener;
  };
  struct Listeners {
    std::uint64_t nextId = 0;
    std::vector<Entry> entries;
  };

  QCoro::Task<QVariant> _onCall(core::MethodCall call);
  void _onListen();
  QCoro::Task<> _askReady();
  void _deliver(const QString& text);
  void _deliverOther(const QUrl& uri, const Listener& sink);
  bool _fresh(const QString& text);
  void _enqueue(const QStringList& links, bool first = false);
  void _flush();
  void _reject();
  static std::optional<QUrl> _absolute(const QUrl& uri);
  bool _hasListener() const { return !_listeners->entries.empty(); }
  void _add(const QUrl& uri);

  std::shared_ptr<core::MethodChannel> _channel;
  core::Scheduler& _scheduler;
  core::Clock _clock;
  QStringList _queue;
  std::map<QString, core::WallTime> _seen;
  bool _readyAsked = false;
  bool _readyAnswered = false;
  std::shared_ptr<Listeners> _listeners = std::make_shared<Listeners>();
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
