#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/network/connectivity_source.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"

class QSocketNotifier;

namespace qox::app {

// What the kernel's routing messages (rtnetlink) tell of the device's links: the interfaces
// (RTM_NEWLINK, RTM_DELLINK) and the default routes of the main table (RTM_NEWROUTE,
// RTM_DELROUTE, IPv4 and IPv6). The device has a link through each interface that a unicast
// default route leaves by while the interface is up and has a carrier; the list names the kind
// of each such interface once: vpn for a tunnel device (tun, tap, WireGuard), wifi, mobile or
// bluetooth as the kernel's device type says, ethernet for any other Ethernet device, other for
// the rest (the loopback device among them). A default route whose interface is not known counts
// as other. Without any such route the list is [none].
class NetlinkRoutes {
 public:
  // The device type the kernel gives an interface ("wlan", "wwan", "bluetooth"; empty when it
  // gives none), by the interface's name.
  using DeviceType = std::function<std::string(const std::string& name)>;

  // What one datagram held beside the links and routes.
  struct Applied {
    // An interface went away or was taken down: the kernel drops the IPv4 routes of such an
    // interface without a message, so the routes must be read again.
    bool routesDropped = false;
    // The sequence number of a request that ended here (its dump done, or refused).
    std::optional<std::uint32_t> ended;
    // A dump's answer was interrupted by a change: it must be asked for again.
    bool interrupted = false;
  };

  explicit NetlinkRoutes(DeviceType deviceType);

  // Applies each link and route message of one datagram; others are skipped, as is a message
  // cut short.
  Applied apply(std::span<const std::uint8_t> datagram);
  // Forgets the routes (before they are read again) or everything.
  void clearRoutes() { _paths.clear(); }
  void clear();

  ConnectivityResults results() const;

 private:
  struct Interface {
    std::string name;
    unsigned type = 0;   // ARPHRD_*
    unsigned flags = 0;  // IFF_*
    std::string kind;    // IFLA_INFO_KIND: "tun", "wireguard", "dummy", ...
  };
  // One way out of one default route (a route with several next hops has one per hop).
  struct Path {
    int family = 0;
    unsigned table = 0;
    unsigned priority = 0;
    unsigned tos = 0;
    int interface = 0;
    std::vector<std::uint8_t> gateway;
    unsigned nexthopId = 0;
    auto operator<=>(const Path&) const = default;
  };

  void applyLink(std::uint16_t type, std::span<const std::uint8_t> body, Applied& applied);
  void applyRoute(std::uint16_t type, std::span<const std::uint8_t> body);
  ConnectivityResult kindOf(const Interface& interface) const;

  DeviceType _deviceType;
  std::map<int, Interface> _interfaces;
  std::set<Path> _paths;
  // The device types read so far, by interface name.
  mutable std::map<std::string, std::string> _deviceTypes;
};

// The system's connectivity on Linux, from the kernel's routing table: a netlink socket that
// listens to the link and route changes of the network namespace the source is made in, reads
// the interfaces and the routes once at the start (the answers arrive on the event loop) and
// again when an interface changes or the kernel dropped messages. check() answers the current
// list, once the first reading is complete; each listener hears every new list. When no netlink
// socket can be had, nothing can be told apart and the list is [other], as before any result.
// Lives on the UI thread.
class NetlinkConnectivitySource final : public ConnectivitySource {
 public:
  // receiveBuffer: the socket's receive buffer in bytes, or 0 for the system's default (a test
  // gives a small one, to have the kernel drop messages without flooding it with changes).
  explicit NetlinkConnectivitySource(core::Scheduler& scheduler,
                                     NetlinkRoutes::DeviceType deviceType = sysfsDeviceType,
                                     int receiveBuffer = 0);
  ~NetlinkConnectivitySource() override;
  NetlinkConnectivitySource(const NetlinkConnectivitySource&) = delete;
  NetlinkConnectivitySource& operator=(const NetlinkConnectivitySource&) = delete;

  // Whether a netlink socket was had.
  bool available() const { return _fd >= 0; }

  QCoro::Task<ConnectivityResults> check() override;
  [[nodiscard]] core::Subscription listen(Listener listener) override;

  // DEVTYPE from /sys/class/net/NAME/uevent.
  static std::string sysfsDeviceType(const std::string& name);

 private:
  enum class Reading { none, links, routes };

  void _read();
  void _ask(Reading what);
  void _readAgain(bool links);
  void _publish();
  ConnectivityResults _current() const;

  core::Scheduler& _scheduler;
  NetlinkRoutes _routes;
  int _fd = -1;
  std::unique_ptr<QSocketNotifier> _notifier;
  std::uint32_t _sequence = 0;
  // The dump asked for and not yet ended, and what is to be read again after it.
  Reading _reading = Reading::none;
  bool _linksAgain = false;
  bool _routesAgain = false;
  bool _interrupted = false;
  std::optional<ConnectivityResults> _published;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> _waiting;
  std::vector<std::weak_ptr<Listener>> _listeners;
};

}  // namespace qox::app
