/*
 * Derives the device's connectivity from the kernel's rtnetlink messages. One socket brings both
 * change notices and the answers to dumps; _read hands each datagram to NetlinkRoutes, which keeps
 * the interfaces and default routes and reduces them to a list of link kinds. Dumps run one at a
 * time, the interfaces before the routes, and a reading wanted meanwhile is noted in a flag.
 * _publish holds back until no dump is open, then wakes the waiting checks and tells the listeners
 * if the list changed.
 */
#include "app/network/netlink_connectivity_source.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace qox::app {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Copies a T from the front of the bytes, or gives nothing when there are too few. The copy avoids
// reading through a pointer that may not be aligned for T.
template <typename T>
std::optional<T> readAs(Bytes bytes) {
  if (bytes.size() < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// The attributes (type, payload) of a block of netlink attributes; stops at one cut short.
std::vector<std::pair<std::uint16_t, Bytes>> attributesOf(Bytes block) {
  std::vector<std::pair<std::uint16_t, Bytes>> out;
  while (block.size() >= sizeof(rtattr)) {
    const auto header = *readAs<rtattr>(block);
    // A length below the header's own size would make the subtraction below wrap, and a length of
    // 0 would keep the loop in place.
    if (header.rta_len < sizeof(rtattr) || header.rta_len > block.size()) break;
    // The mask removes the flag bits kept in the type, such as the one for nested attributes, so
    // the type compares equal to the plain constants.
    out.emplace_back(static_cast<std::uint16_t>(header.rta_type & NLA_TYPE_MASK),
                     block.subspan(RTA_LENGTH(0), header.rta_len - RTA_LENGTH(0)));
    // Attributes are padded to 4 bytes: a length of 10 moves on by 12. The last one may come
    // without its padding, so the step is limited to what is left.
    block = block.subspan(std::min<std::size_t>(RTA_ALIGN(header.rta_len), block.size()));
  }
  return out;
}

std::optional<std::uint32_t> number(Bytes payload) { return readAs<std::uint32_t>(payload); }

std::string text(Bytes payload) {
  std::string out(payload.begin(), payload.end());
  // Cuts at the first NUL, as the kernel's strings carry their terminator; a payload without one
  // is taken whole.
  if (const auto end = out.find('\0'); end != std::string::npos) out.resize(end);
  return out;
}

// The body of a message after its fixed header, aligned as the kernel lays it out.
Bytes afterHeader(Bytes body, std::size_t header) {
  const std::size_t start = NLMSG_ALIGN(header);
  return start <= body.size() ? body.subspan(start) : Bytes{};
}

}  // namespace

NetlinkRoutes::NetlinkRoutes(DeviceType deviceType) : _deviceType(std::move(deviceType)) {}

void NetlinkRoutes::clear() {
  _interfaces.clear();
  _paths.clear();
  // Forgetting these too makes the next results() look each device type up again.
  _deviceTypes.clear();
}

// Walks the messages of the datagram in order, so a later message about the same interface or
// route builds on an earlier one.
NetlinkRoutes::Applied NetlinkRoutes::apply(Bytes datagram) {
  Applied applied;
  while (datagram.size() >= sizeof(nlmsghdr)) {
    const auto header = *readAs<nlmsghdr>(datagram);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) break;
    const Bytes body = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    // Tested before the type, because the flag can stand on any message of a dump.
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) applied.interrupted = true;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
      case NLMSG_ERROR:
        // A refused request ends like a finished one, so the reader does not wait for it forever.
        // The caller compares the number with that of its latest request.
        applied.ended = header.nlmsg_seq;
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        applyLink(header.nlmsg_type, body, applied);
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        applyRoute(header.nlmsg_type, body);
        break;
      default:
        break;
    }
    datagram =
        datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
  }
  return applied;
}

void NetlinkRoutes::applyLink(std::uint16_t type, Bytes body, Applied& applied) {
  const auto info = readAs<ifinfomsg>(body);
  if (!info) return;
  const auto known = _interfaces.find(info->ifi_index);
  if (type == RTM_DELLINK) {
    // An interface that was not known changes nothing and asks for no new reading of the routes.
    if (known != _interfaces.end()) {
      _interfaces.erase(known);
      applied.routesDropped = true;
    }
    return;
  }
  Interface interface;
  interface.type = info->ifi_type;
  interface.flags = info->ifi_flags;
  for (const auto& [kind, payload] : attributesOf(afterHeader(body, sizeof(ifinfomsg)))) {
    if (kind == IFLA_IFNAME) {
      interface.name = text(payload);
    } else if (kind == IFLA_LINKINFO) {
      // The link info holds attributes of its own; the kind is one level further down.
      for (const auto& [inner, value] : attributesOf(payload)) {
        if (inner == IFLA_INFO_KIND) interface.kind = text(value);
      }
    }
  }
  if (known != _interfaces.end()) {
    // Only the step from up to down counts. A further message about an interface that is already
    // down does not ask for the routes again.
    if ((known->second.flags & IFF_UP) && !(interface.flags & IFF_UP)) {
      applied.routesDropped = true;
    }
    // A message about a change may leave out what did not change.
    if (interface.name.empty()) interface.name = known->second.name;
    if (interface.kind.empty()) interface.kind = known->second.kind;
  }
  _interfaces[info->ifi_index] = std::move(interface);
}

void NetlinkRoutes::applyRoute(std::uint16_t type, Bytes body) {
  const auto route = readAs<rtmsg>(body);
  if (!route || (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)) return;
  // Keeps only default routes (prefix length 0) that forward packets; blackhole or unreachable
  // routes and cached clones are no way out.
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
      (route->rtm_flags & RTM_F_CLONED)) {
    return;
  }
  Path common;
  common.family = route->rtm_family;
  common.table = route->rtm_table;
  common.tos = route->rtm_tos;
  std::vector<Path> paths;
  Bytes multipath;
  for (const auto& [kind, payload] : attributesOf(afterHeader(body, sizeof(rtmsg)))) {
    switch (kind) {
      case RTA_TABLE:
        // The table field of the fixed header has only 8 bits, so this attribute takes its place
        // when present.
        common.table = number(payload).value_or(common.table);
        break;
      case RTA_PRIORITY:
        common.priority = number(payload).value_or(0);
        break;
      case RTA_OIF:
        common.interface = static_cast<int>(number(payload).value_or(0));
        break;
      case RTA_GATEWAY:
        common.gateway.assign(payload.begin(), payload.end());
        break;
      case RTA_NH_ID:
        common.nexthopId = number(payload).value_or(0);
        break;
      case RTA_MULTIPATH:
        // Set aside until the loop ends: each hop copies common, which must be complete by then.
        multipath = payload;
        break;
      default:
        break;
    }
  }
  // Can only be tested after the attributes, since one of them may have replaced the table.
  if (common.table != RT_TABLE_MAIN) return;
  // Each next hop of a route with several: its interface and its gateway.
  while (multipath.size() >= sizeof(rtnexthop)) {
    const auto hop = *readAs<rtnexthop>(multipath);
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > multipath.size()) break;
    Path path = common;
    path.interface = hop.rtnh_ifindex;
    // A hop without a gateway attribute has none; it must not take over the route's.
    path.gateway.clear();
    for (const auto& [kind, payload] :
         attributesOf(multipath.subspan(RTNH_LENGTH(0), hop.rtnh_len - RTNH_LENGTH(0)))) {
      if (kind == RTA_GATEWAY) path.gateway.assign(payload.begin(), payload.end());
    }
    paths.push_back(std::move(path));
    multipath =
        multipath.subspan(std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), multipath.size()));
  }
  // A route without a list of next hops is a single path.
  if (paths.empty()) paths.push_back(std::move(common));
  for (Path& path : paths) {
    // Paths are compared by all their fields, so a removal takes out only the path with the same
    // values. Default routes through one interface with priorities 100 and 600 are two paths, and
    // removing one leaves the other. Adding a path that is already there changes nothing.
    if (type == RTM_NEWROUTE) {
      _paths.insert(std::move(path));
    } else {
      _paths.erase(path);
    }
  }
}

// The order of the tests matters: a wireless device commonly has the Ethernet type as well, so the
// device type has to be looked at before ARPHRD_ETHER.
ConnectivityResult NetlinkRoutes::kindOf(const Interface& interface) const {
  if (interface.kind == "tun" || interface.kind == "wireguard") return ConnectivityResult::vpn;
  if (interface.flags & IFF_LOOPBACK) return ConnectivityResult::other;
  auto known = _deviceTypes.find(interface.name);
  // An empty answer is kept too, so each name is looked up once until clear().
  if (known == _deviceTypes.end()) {
    known =
        _deviceTypes.emplace(interface.name, _deviceType ? _deviceType(interface.name) : "").first;
  }
  const std::string& deviceType = known->second;
  if (deviceType == "wlan") return ConnectivityResult::wifi;
  if (deviceType == "wwan") return ConnectivityResult::mobile;
  if (deviceType == "bluetooth") return ConnectivityResult::bluetooth;
  if (interface.type == ARPHRD_ETHER) return ConnectivityResult::ethernet;
  return ConnectivityResult::other;
}

ConnectivityResults NetlinkRoutes::results() const {
  // The set drops repeats and sorts by enum order, so equal states give equal lists and _publish
  // can compare them. Wifi with an IPv4 and an IPv6 default route gives [wifi].
  std::set<ConnectivityResult> kinds;
  for (const Path& path : _paths) {
    const auto interface = _interfaces.find(path.interface);
    if (interface == _interfaces.end()) {
      kinds.insert(ConnectivityResult::other);
      continue;
    }
    const unsigned flags = interface->second.flags;
    if ((flags & IFF_UP) && (flags & IFF_RUNNING)) kinds.insert(kindOf(interface->second));
  }
  if (kinds.empty()) return {ConnectivityResult::none};
  return ConnectivityResults(kinds.begin(), kinds.end());
}

NetlinkConnectivitySource::NetlinkConnectivitySource(core::Scheduler& scheduler,
                                                     NetlinkRoutes::DeviceType deviceType,
                                                     int receiveBuffer)
    : _scheduler(scheduler), _routes(std::move(deviceType)) {
  _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (_fd < 0) return;
  if (receiveBuffer > 0) {
    (void)::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Joining the groups before the first dump is asked for means that changes made during the dump
  // are reported as well.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(std::exchange(_fd, -1));
    return;
  }
  _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                   [this] { _read(); });
  // The answers wait in the socket until the event loop reads them.
  _ask(Reading::links);
}

NetlinkConnectivitySource::~NetlinkConnectivitySource() {
  // The notifier has to go before the descriptor it watches is closed.
  _notifier.reset();
  if (_fd >= 0) ::close(_fd);
}

std::string NetlinkConnectivitySource::sysfsDeviceType(const std::string& name) {
  // The name becomes one part of a path, so a name that would lead to another directory gives an
  // empty type.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return {};
  }
  const std::string path = "/sys/class/net/" + name + "/uevent";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, 4096> text;
  const ssize_t got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (got <= 0) return {};
  // Lines of NAME=VALUE.
  const std::string_view lines(text.data(), static_cast<std::size_t>(got));
  constexpr std::string_view kKey = "DEVTYPE=";
  for (std::size_t at = 0; at < lines.size();) {
    // A last line without a newline makes find return npos, which min turns into the end of the
    // text.
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string_view line = lines.substr(at, end - at);
    if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
    at = end + 1;
  }
  return {};
}

// Starts a dump after forgetting what it will replace. Reading the interfaces clears the routes
// too, so _read has to follow it with a reading of the routes.
void NetlinkConnectivitySource::_ask(Reading what) {
  struct Request {
    nlmsghdr header;
    union {
      ifinfomsg link;
      rtmsg route;
    };
  } request{};
  const bool links = what == Reading::links;
  if (links) {
    _routes.clear();
  } else {
    _routes.clearRoutes();
  }
  _interrupted = false;
  request.header.nlmsg_len = NLMSG_LENGTH(links ? sizeof(ifinfomsg) : sizeof(rtmsg));
  request.header.nlmsg_type = links ? RTM_GETLINK : RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Each request gets a new number, so the end of an earlier dump is not taken for the end of this
  // one.
  request.header.nlmsg_seq = ++_sequence;
  if (links) {
    request.link.ifi_family = AF_UNSPEC;
  } else {
    // No family is named, so one dump brings both IPv4 and IPv6 routes; applyRoute skips the
    // others.
    request.route.rtm_family = AF_UNSPEC;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(_fd, &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    // Nothing can be read: the source answers as without a socket.
    _notifier.reset();
    ::close(std::exchange(_fd, -1));
    // Has to be none before _publish, which otherwise returns at once and leaves the waiting
    // checks asleep.
    _reading = Reading::none;
    _publish();
    return;
  }
  _reading = what;
}

// Starts the reading now, or notes it for _read to start when the open dump ends.
void NetlinkConnectivitySource::_readAgain(bool links) {
  if (_reading == Reading::none) {
    _ask(links ? Reading::links : Reading::routes);
    return;
  }
  (links ? _linksAgain : _routesAgain) = true;
}

// Empties the socket before it publishes, so a burst of changes gives the listeners one list
// instead of a list for each message.
void NetlinkConnectivitySource::_read() {
  std::array<std::uint8_t, 64 * 1024> buffer;
  while (_fd >= 0) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(_fd, &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel dropped messages that did not fit: everything is read again.
      if (errno == ENOBUFS) {
        _readAgain(true);
        continue;
      }
      break;
    }
    if (sender.nl_pid != 0) continue;  // only the kernel speaks here
    // The part that was cut off may have held any change, so the interfaces and the routes are
    // both read again.
    if (message.msg_flags & MSG_TRUNC) {
      _readAgain(true);
      continue;
    }
    const auto applied = _routes.apply(Bytes(buffer.data(), static_cast<std::size_t>(got)));
    if (applied.routesDropped) _readAgain(false);
    if (_reading == Reading::none) continue;
    if (applied.interrupted) _interrupted = true;
    // An empty ended differs from every number, so a datagram without an end also goes on to the
    // next one.
    if (applied.ended != _sequence) continue;
    const Reading ended = std::exchange(_reading, Reading::none);
    Reading next = Reading::none;
    // Interfaces come first, as their reading brings the routes after it. At the start the end of
    // the links dump leads to routes, and the end of that dump, with no flag set, leads to none.
    if (std::exchange(_linksAgain, false)) {
      next = Reading::links;
    } else if (_interrupted) {
      // An interrupted dump may mix old and new state, so the same one is asked for again.
      next = ended;
    } else if (ended == Reading::links || _routesAgain) {
      // The routes follow the interfaces they leave by.
      next = Reading::routes;
    }
    // A reading asked for now sees every change made before it.
    if (next != Reading::none) {
      // Whichever reading comes next, the routes are read in it or right after it, so the wish is
      // met.
      _routesAgain = false;
      _ask(next);
    }
  }
  _publish();
}

void NetlinkConnectivitySource::_publish() {
  // While a dump is open the tables are only partly filled, and the list could wrongly say none.
  if (_reading != Reading::none) return;
  // The list is emptied before anyone is woken, so a check that starts waiting from here on joins
  // the next round.
  for (const auto& waiting : std::exchange(_waiting, {})) waiting->setValue(core::Done{});
  const ConnectivityResults now = _current();
  if (_published == now) return;
  _published = now;
  // Holding the listeners in a separate list lets one of them subscribe or unsubscribe during its
  // call without upsetting the loop. One that is closed by another in this round still hears this
  // list.
  std::vector<std::shared_ptr<Listener>> listening;
  for (const auto& weak : _listeners) {
    if (auto listener = weak.lock()) listening.push_back(std::move(listener));
  }
  for (const auto& listener : listening) (*listener)(now);
}

ConnectivityResults NetlinkConnectivitySource::_current() const {
  if (_fd < 0) return {ConnectivityResult::other};
  return _routes.results();
}

QCoro::Task<ConnectivityResults> NetlinkConnectivitySource::check() {
  // What the kernel said since the event loop last looked counts too.
  _read();
  // Tested again after each wake, because a new dump may have begun before this coroutine goes on.
  while (_reading != Reading::none) {
    auto waiting = std::make_shared<core::OneShot<core::Done>>(_scheduler);
    _waiting.push_back(waiting);
    co_await waiting->wait();
  }
  co_return _current();
}

// The listener is not told the current list; it first hears the next one that differs from the
// last published.
core::Subscription NetlinkConnectivitySource::listen(Listener listener) {
  if (_fd < 0) return {};
  auto shared = std::make_shared<Listener>(std::move(listener));
  // Closed subscriptions leave expired entries behind; removing them here keeps the list from
  // growing with each one.
  std::erase_if(_listeners, [](const std::weak_ptr<Listener>& weak) { return weak.expired(); });
  _listeners.push_back(shared);
  // The subscription owns the listener: a listener that closes it from inside its own call is
  // freed once that call has returned.
  return core::Subscription([shared]() mutable { shared.reset(); });
}

}  // namespace qox::app
