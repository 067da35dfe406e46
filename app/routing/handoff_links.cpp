/*
 * Collects link texts pushed over a method channel, holds them until someone listens, and passes
 * them on as QUrl values. Pushed texts and the "ready" answer meet in _deliver, which parses a
 * text and then either queues it or checks it against _seen and posts it to the listeners.
 * Platform links skip the queue and the post: after the same _seen check they go straight to the
 * merged stream's sink. _readyAsked and _readyAnswered order the start: until the answer is in,
 * pushes are only queued, then the answer goes in front and the queue is flushed.
 */
#include "app/routing/handoff_links.h"

#include <QDebug>
#include <QVariantList>

#include <exception>
#include <utility>

#include "app/container/debug_line.h"
#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

// The URI of a link text when it parses and names a scheme.
std::optional<QUrl> parseLink(const QString& text) {
  QUrl uri(text);
  // A relative text such as "a/b" is a valid QUrl without a scheme, so validity alone would let it
  // through.
  if (!uri.isValid() || uri.scheme().isEmpty()) return std::nullopt;
  return uri;
}

QString textForm(const QUrl& uri) { return uri.toString(QUrl::FullyEncoded); }

}  // namespace

HandoffLinks::HandoffLinks(std::shared_ptr<core::MethodChannel> channel, core::Scheduler& scheduler,
                           core::Clock clock)
    : _channel(std::move(channel)),
      _scheduler(scheduler),
      _clock(clock ? std::move(clock) : scheduler.clock()) {
  _channel->setMethodCallHandler(
      [this](core::MethodCall call) { return _onCall(std::move(call)); });
}

HandoffLinks::~HandoffLinks() {
  *_alive = false;
  // The handler captures this, and the channel is shared, so it can outlive this object.
  _channel->setMethodCallHandler({});
}

core::Subscription HandoffLinks::links(Listener listener) {
  // Read before the entry is added; afterwards _hasListener() would be true for each caller.
  const bool first = !_hasListener();
  const std::uint64_t id = ++_listeners->nextId;
  _listeners->entries.push_back({id, std::make_shared<Listener>(std::move(listener))});
  core::Subscription subscription([weak = std::weak_ptr<Listeners>(_listeners), id] {
    if (auto listeners = weak.lock())
      std::erase_if(listeners->entries, [id](const Entry& e) { return e.id == id; });
  });
  // Runs with the entry in place, because a flush without a listener would only queue the links
  // again.
  if (first) _onListen();
  return subscription;
}

std::unique_ptr<LinkStream> HandoffLinks::merge(core::EventStream<QUrl>& platformLinks,
                                                std::optional<QUrl> initialLink) {
  return std::make_unique<LinkStream>([this, &platformLinks, initialLink](Listener sink) {
    std::vector<core::Subscription> sources;
    sources.push_back(
        platformLinks.listen([this, sink](const QUrl& uri) { _deliverOther(uri, sink); }));
    sources.push_back(links(sink));
    // Comes after links(sink), so a listener is registered and the link is posted instead of
    // queued.
    if (initialLink) _deliver(textForm(*initialLink));
    return sources;
  });
}

void HandoffLinks::_add(const QUrl& uri) {
  std::vector<std::uint64_t> targets;
  for (const auto& entry : _listeners->entries) targets.push_back(entry.id);
  // Captures the list instead of this, so the task may run after destruction. The ids are those
  // present when the link was added: a later listener does not get it, and one that has left is
  // not found.
  _scheduler.post([listeners = _listeners, targets = std::move(targets), uri] {
    for (const auto id : targets) {
      std::shared_ptr<Listener> listener;
      for (const auto& entry : listeners->entries) {
        if (entry.id == id) listener = entry.listener;
      }
      if (listener) (*listener)(uri);
    }
  });
}

std::optional<QUrl> HandoffLinks::_absolute(const QUrl& uri) {
  if (!uri.isValid() || uri.scheme().isEmpty()) return std::nullopt;
  return uri;
}

bool HandoffLinks::_fresh(const QString& text) {
  const core::WallTime now = _clock();
  std::erase_if(_seen, [now](const auto& item) {
    const auto age = now - item.second;
    // A negative age means the wall clock was set back; keeping such an entry would block its link
    // until the clock caught up.
    return age < core::Duration::zero() || age >= kWindow;
  });
  // A repeat does not renew the stored time: of the same link at 0 s, 1.5 s and 2.5 s, the second
  // is refused and the third passes.
  if (_seen.contains(text)) return false;
  _seen.emplace(text, now);
  return true;
}

void HandoffLinks::_deliver(const QString& text) {
  const auto uri = parseLink(text);
  if (!uri) {
    _reject();
    return;
  }
  const QString form = textForm(*uri);
  if (_hasListener()) {
    if (_fresh(form)) _add(*uri);
  } else {
    _enqueue({form});
  }
}

void HandoffLinks::_deliverOther(const QUrl& uri, const Listener& sink) {
  const auto absolute = _absolute(uri);
  if (!absolute) {
    _reject();
    return;
  }
  if (_fresh(textForm(*absolute))) sink(*absolute);
}

void HandoffLinks::_enqueue(const QStringList& links, bool first) {
  if (first) {
    _queue = links + _queue;
  } else {
    _queue += links;
  }
  if (_hasListener()) return;
  // With 10 answered links put ahead of 8 pushed ones, the last 2 pushed links go and 16 stay.
  while (static_cast<std::size_t>(_queue.size()) > kQueueLimit) {
    _queue.removeLast();
    debugLine(QStringLiteral("handoff: queue full, the newest link dropped"));
  }
}

void HandoffLinks::_flush() {
  // Emptied first, because _deliver puts links back into _queue when nobody listens.
  const QStringList waiting = std::exchange(_queue, {});
  for (const auto& link : waiting) _deliver(link);
}

void HandoffLinks::_reject() {
  debugLine(QStringLiteral("handoff: dropped a link that is not a URL"));
}

QCoro::Task<QVariant> HandoffLinks::_onCall(core::MethodCall call) {
  if (call.method != QLatin1String("link")) throw core::MethodNotImplemented{};
  if (call.arguments.typeId() != QMetaType::QString) {
    _reject();
    co_return QVariant();
  }
  const QString link = call.arguments.toString();
  if (_readyAnswered) {
    _deliver(link);
  } else if (static_cast<std::size_t>(_queue.size()) < kQueueLimit) {
    _enqueue({link});
  } else {
    debugLine(QStringLiteral("handoff: ready not answered, a pushed link dropped"));
  }
  co_return QVariant();
}

void HandoffLinks::_onListen() {
  if (_readyAsked) {
    if (_readyAnswered) _flush();
    return;
  }
  _readyAsked = true;
  _askReady();
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> HandoffLinks::_askReady() {
  // Copies kept in the coroutine, since this object may be destroyed during the co_await.
  const auto alive = _alive;
  const auto channel = _channel;
  QVariant reply;
  QString failure;
  try {
    reply = co_await channel->invokeMethod(QStringLiteral("ready"));
  } catch (const core::MissingPluginException&) {
  } catch (const core::DomainError& e) {
    failure = QString::fromStdString(e.kind());
  } catch (const std::exception&) {
    failure = QStringLiteral("Exception");
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  if (!*alive) co_return;

  QVariantList items;
  if (failure.isEmpty()) {
    if (reply.typeId() == QMetaType::QVariantList || reply.typeId() == QMetaType::QStringList) {
      items = reply.toList();
    } else if (!reply.isNull()) {
      failure = QStringLiteral("InvalidReply");
    }
  }
  if (!failure.isEmpty()) debugLine(QStringLiteral("handoff: ready answered badly: ") + failure);
  // Set after a failure too: "ready" is asked only once, so pushed links would otherwise stay
  // queued for good.
  _readyAnswered = true;

  QStringList strings;
  for (const auto& item : items) {
    if (item.typeId() == QMetaType::QString) {
      strings.push_back(item.toString());
    } else {
      _reject();
    }
  }
  _enqueue(strings, true);
  _flush();
}

}  // namespace qox::app
