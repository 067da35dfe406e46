/*
 * Reports the device's link through the process-wide QNetworkInformation object, which the
 * constructor finds or loads. The awaited check and the change callbacks both answer with
 * current(), which looks at reachability first and at the medium only when not disconnected.
 */
#include "app/state/qt_connectivity_source.h"

#include <QNetworkInformation>

#include <memory>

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
    // An unknown medium falls out of the switch and is reported as other.
    case Medium::Unknown:
      break;
  }
  return ConnectivityResult::other;
}

}  // namespace

QtConnectivitySource::QtConnectivitySource() {
  if (QNetworkInformation::instance() == nullptr) {
    // A backend that can tell reachability is tried first, since current() depends on it; the
    // default one is the fallback.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
      QNetworkInformation::loadDefaultBackend();
    }
  }
  _info = QNetworkInformation::instance();
}

QtConnectivitySource::~QtConnectivitySource() = default;

ConnectivityResults QtConnectivitySource::current() const {
  if (_info == nullptr) return {ConnectivityResult::other};
  // Only Disconnected gives none. Local or unknown reachability still reports the medium, so WiFi
  // without internet access gives [wifi].
  if (_info->reachability() == QNetworkInformation::Reachability::Disconnected) {
    return {ConnectivityResult::none};
  }
  return {fromMedium(_info->transportMedium())};
}

QCoro::Task<ConnectivityResults> QtConnectivitySource::check() { co_return current(); }

core::Subscription QtConnectivitySource::listen(Listener listener) {
  if (_info == nullptr) return {};
  // Both signals are needed: moving from WiFi to Ethernet may leave reachability unchanged. They
  // share one listener, which may be called twice with equal lists.
  auto shared = std::make_shared<Listener>(std::move(listener));
  auto notify = [this, shared] { (*shared)(current()); };
  // With _context as the receiver, the connections end when this object goes, so the captured this
  // is not used afterwards.
  auto reach = QObject::connect(_info, &QNetworkInformation::reachabilityChanged, &_context,
                                [notify](auto) { notify(); });
  auto medium = QObject::connect(_info, &QNetworkInformation::transportMediumChanged, &_context,
                                 [notify](auto) { notify(); });
  return core::Subscription([reach, medium] {
    QObject::disconnect(reach);
    QObject::disconnect(medium);
  });
}

}  // namespace qox::app
