#pragma once

#include <QObject>

#include "app/state/connectivity_source.h"

class QNetworkInformation;

namespace qox::app {

// The platform's connectivity service through Qt's network information backends (the
// system's network manager on Linux, the network list manager on Windows). The backend tells
// reachability and one transport medium; it knows nothing of tunnels, so no vpn result is
// reported. Without a loadable backend nothing can be told apart, and every list is [other]:
// the device counts as online with a link, as before any result arrived.
class QtConnectivitySource final : public ConnectivitySource {
 public:
  QtConnectivitySource();
  ~QtConnectivitySource() override;

  // Whether a backend was loaded.
  bool available() const { return _info != nullptr; }

  QCoro::Task<ConnectivityResults> check() override;
  [[nodiscard]] core::Subscription listen(Listener listener) override;

 private:
  ConnectivityResults current() const;

  QNetworkInformation* _info = nullptr;
  QObject _context;
};

}  // namespace qox::app
