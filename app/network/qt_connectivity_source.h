#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "app/network/connectivity_source.h"

class QNetworkInformation;

namespace qox::app {

// The platform's connectivity service through Qt's network information backends (the
// system's network manager on Linux, the network list manager on Windows). The backend tells
// reachability and one transport medium; it knows nothing of tunnels, so no vpn result is
// reported. Without a loadable backend nothing can be told apart, and every list is [other]:
// the device counts as online with a link, as before any result arrived. The backend may be
// loaded later than the source is made (load): until then it answers as without one, and
// once loaded every listener hears the current list.
class QtConnectivitySource final : public ConnectivitySource {
 public:
  enum class Backend { loadNow, loadLater };

  explicit QtConnectivitySource(Backend backend = Backend::loadNow);
  ~QtConnectivitySource() override;

  // Loads the backend, once.
  void load();
  // Whether a backend was loaded.
  bool available() const { return _info != nullptr; }

  QCoro::Task<ConnectivityResults> check() override;
  [[nodiscard]] core::Subscription listen(Listener listener) override;

 private:
  // One listener and its connections to the backend's signals (once there is a backend).
  struct Following {
    Listener listener;
    std::vector<QMetaObject::Connection> connections;
  };

  ConnectivityResults current() const;
  void follow(const std::shared_ptr<Following>& following);

  QNetworkInformation* _info = nullptr;
  bool _loaded = false;
  // The listeners subscribed (expired once their subscription is closed).
  std::vector<std::weak_ptr<Following>> _listeners;
  QObject _context;
};

}  // namespace qox::app
