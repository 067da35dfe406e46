#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/network/connectivity_source.h"
#include "app/network/network_monitor.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// The network monitor over the platform's connectivity service. Until the first list arrives
// it reports online, link up and type "other"; it makes no check of its own. Lives for the
// whole run; its streams are never closed.
class ConnectivityNetworkMonitor final : public NetworkMonitor {
 public:
  ConnectivityNetworkMonitor(core::Scheduler& scheduler,
                             std::shared_ptr<ConnectivitySource> source);

  bool isOnline() const override { return _isOnline; }
  bool linkUp() const override { return _linkUp; }
  std::string networkType() const override { return _isOnline ? _type : "none"; }

  core::EventStream<bool>& online() override { return _online; }
  core::EventStream<std::string>& networkTypes() override { return _types; }
  core::EventStream<bool>& linkChanges() override { return _link; }

  QCoro::Task<bool> check() override;

 private:
  void _setFrom(const ConnectivityResults& results);
  void _setLink(bool value);

  bool _isOnline = true;
  bool _linkUp = true;
  std::string _type = "other";
  core::EventStream<bool> _online;
  core::EventStream<std::string> _types;
  core::EventStream<bool> _link;
  std::shared_ptr<ConnectivitySource> _source;
  // The last list of the change stream: an equal list that follows is not applied again.
  std::optional<ConnectivityResults> _lastChange;
  core::Subscription _changes;
};

}  // namespace qox::app
