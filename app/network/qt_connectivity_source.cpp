/*
 * Answers connectivity questions from Qt's process-wide QNetworkInformation instance. Listeners
 * are held weakly here and owned by their subscriptions and signal connections, so load() can
 * connect those that subscribed before there was a backend. Checks and notifications both go
 * through current(), so they report by the same rule.
 */
#include "app/network/qt_connectivity_source.h"

#include <QNetworkInformation>

#include <memory>
#include <utility>

namespace qox::app {
namespace {

ConnectivityResult fromMedium(QNetworkInformation::TransportMedium medium) {
  using Medium = QNetworkInformation::TransportMedium;
  switch (medium) {
    case Medium::Ethernet:
      return ConnectivityResult::ethernet;
    case Medium::Cellular:
      return ConnectivityResult::mobile;
    case Medium::WiFi:
      return ConnectivityResult::wifi;
    case Medium::Bluetooth:
      return ConnectivityResult::bluetooth;
    case Medium::Unknown:
      break;
  }
  return ConnectivityResult::other;
}

}  // namespace

QtConnectivitySource::QtConnectivitySource(Backend backend) {
  if (backend == Backend::loadNow) load();
}

void QtConnectivitySource::load() {
  // Marked as done before the attempt, so a failed load is not repeated, and listen() can tell "no
  // backend" from "not loaded yet".
  if (std::exchange(_loaded, true)) return;
  // An instance loaded elsewhere in the process is reused.
  if (QNetworkInformation::instance() == nullptr) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
      QNetworkInformation::loadDefaultBackend();
    }
  }
  _info = QNetworkInformation::instance();
  if (_info == nullptr) return;
  // Strong references are gathered first: a listener may subscribe another while it is called,
  // which changes _listeners.
  std::vector<std::shared_ptr<Following>> listening;
  for (const auto& weak : _listeners) {
    if (auto following = weak.lock()) listening.push_back(std::move(following));
  }
  for (const auto& following : listening) follow(following);
  // What was answered so far was the list without a backend.
  const ConnectivityResults now = current();
  for (const auto& following : listening) following->listener(now);
}

QtConnectivitySource::~QtConnectivitySource() = default;

ConnectivityResults QtConnectivitySource::current() const {
  if (_info == nullptr) return {ConnectivityResult::other};
  // Only Disconnected counts as no network; unknown, local or site reachability still reports the
  // medium.
  if (_info->reachability() == QNetworkInformation::Reachability::Disconnected) {
    return {ConnectivityResult::none};
  }
  return {fromMedium(_info->transportMedium())};
}

QCoro::Task<ConnectivityResults> QtConnectivitySource::check() { co_return current(); }

void QtConnectivitySource::follow(const std::shared_ptr<Following>& following) {
  // The connections hold the listener while they last: one that closes its subscription from
  // inside its own call is not freed under that call.
  auto notify = [this, following] { following->listener(current()); };
  // With _context as the receiver, the connections end when this source is destroyed, so `this` is
  // not used after that.
  following->connections.push_back(QObject::connect(
      _info, &QNetworkInformation::reachabilityChanged, &_context, [notify](auto) { notify(); }));
  following->connections.push_back(QObject::connect(_info,
                                                    &QNetworkInformation::transportMediumChanged,
                                                    &_context, [notify](auto) { notify(); }));
}

core::Subscription QtConnectivitySource::listen(Listener listener) {
  // After a failed load no signal can come, so the subscription is empty. Before loading, the
  // listener is kept for load() to connect.
  if (_loaded && _info == nullptr) return {};
  auto following = std::make_shared<Following>(Following{std::move(listener), {}});
  std::erase_if(_listeners, [](const std::weak_ptr<Following>& weak) { return weak.expired(); });
  _listeners.push_back(following);
  if (_info != nullptr) follow(following);
  // The subscription owns the listener; closing it cuts the listener off the backend.
  return core::Subscription([following]() mutable {
    // Disconnecting also releases the references the connections hold. Before a backend is loaded
    // the list is empty, and the reset alone ends the listening.
    for (const auto& connection : following->connections) QObject::disconnect(connection);
    following.reset();
  });
}

}  // namespace qox::app
