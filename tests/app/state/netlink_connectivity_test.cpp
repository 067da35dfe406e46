// The system's connectivity on Linux from the kernel's routing table. The reading of the
// kernel's messages is checked against messages laid out here as the kernel sends them; the
// source itself against the kernel, in a private network namespace per test in which the test
// makes the interfaces and routes with `ip`. This program has its own entry: without the
// privilege to make a network namespace it first moves into a user namespace of its own, which
// must happen while the process has a single thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/network/connectivity_network_monitor.h"
#include "app/network/netlink_connectivity_source.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/own_namespaces.h"

namespace {

// Why no network namespace can be made here; empty when it can.
std::string namespaceProblem;

}  // namespace

namespace qox::app {
namespace {

using R = ConnectivityResult;
using qox::testing::FakeScheduler;
using qox::testing::runTask;
using qox::testing::runUntil;

// --- Messages as the kernel lays them out ---------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
  out.resize(NLMSG_ALIGN(out.size()), 0);
}

void attribute(Bytes& out, std::uint16_t type, const void* data, std::size_t size) {
  const rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
  append(out, &header, sizeof header);
  append(out, data, size);
}

void attribute(Bytes& out, std::uint16_t type, std::uint32_t value) {
  attribute(out, type, &value, sizeof value);
}

void attribute(Bytes& out, std::uint16_t type, const std::string& value) {
  attribute(out, type, value.c_str(), value.size() + 1);
}

Bytes message(std::uint16_t type, const Bytes& body, std::uint32_t sequence = 0,
              std::uint16_t flags = 0) {
  nlmsghdr header{static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()), type, flags, sequence, 0};
  Bytes out;
  append(out, &header, sizeof header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Link {
  int index = 0;
  std::string name = {};
  unsigned type = ARPHRD_ETHER;
  unsigned flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  std::string kind = {};
};

Bytes link(const Link& l, std::uint16_t type = RTM_NEWLINK) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_type = static_cast<unsigned short>(l.type);
  info.ifi_index = l.index;
  info.ifi_flags = l.flags;
  Bytes body;
  append(body, &info, sizeof info);
  if (!l.name.empty()) attribute(body, IFLA_IFNAME, l.name);
  if (!l.kind.empty()) {
    Bytes inner;
    attribute(inner, IFLA_INFO_KIND, l.kind);
    attribute(body, IFLA_LINKINFO, inner.data(), inner.size());
  }
  return message(type, body);
}

struct Route {
  int interface = 0;
  int family = AF_INET;
  std::uint32_t table = RT_TABLE_MAIN;
  unsigned char dstLength = 0;
  unsigned char type = RTN_UNICAST;
  unsigned flags = 0;
  std::uint32_t priority = 0;
  std::vector<int> hops = {};  // a route with several next hops: their interfaces
  std::uint32_t nexthopId = 0;
};

Bytes route(const Route& r, std::uint16_t type = RTM_NEWROUTE) {
  rtmsg header{};
  header.rtm_family = static_cast<unsigned char>(r.family);
  header.rtm_dst_len = r.dstLength;
  header.rtm_table = static_cast<unsigned char>(r.table < 256 ? r.table : RT_TABLE_UNSPEC);
  header.rtm_type = r.type;
  header.rtm_flags = r.flags;
  Bytes body;
  append(body, &header, sizeof header);
  attribute(body, RTA_TABLE, r.table);
  if (r.priority) attribute(body, RTA_PRIORITY, r.priority);
  if (r.interface) attribute(body, RTA_OIF, static_cast<std::uint32_t>(r.interface));
  if (r.nexthopId) attribute(body, RTA_NH_ID, r.nexthopId);
  if (r.dstLength) {
    const std::uint8_t destination[4] = {10, 0, 0, 0};
    attribute(body, RTA_DST, destination, sizeof destination);
  }
  if (!r.hops.empty()) {
    Bytes hops;
    std::uint8_t gateway = 1;
    for (const int hop : r.hops) {
      Bytes gatewayAttribute;
      const std::uint8_t address[4] = {10, 0, 0, gateway++};
      attribute(gatewayAttribute, RTA_GATEWAY, address, sizeof address);
      rtnexthop next{static_cast<unsigned short>(RTNH_LENGTH(gatewayAttribute.size())), 0, 0, hop};
      append(hops, &next, sizeof next);
      hops.insert(hops.end(), gatewayAttribute.begin(), gatewayAttribute.end());
    }
    attribute(body, RTA_MULTIPATH, hops.data(), hops.size());
  }
  return message(type, body);
}

Bytes datagram(std::initializer_list<Bytes> messages) {
  Bytes out;
  for (const Bytes& m : messages) out.insert(out.end(), m.begin(), m.end());
  return out;
}

// The device types the kernel would give, by interface name.
NetlinkRoutes routesWithDeviceTypes(std::map<std::string, std::string> types = {}) {
  return NetlinkRoutes([types](const std::string& name) {
    const auto found = types.find(name);
    return found == types.end() ? std::string() : found->second;
  });
}

TEST(NetlinkRoutes, NamesTheKindOfEachInterfaceADefaultRouteLeavesBy) {
  struct Case {
    const char* what;
    Link link;
    std::string deviceType;
    ConnectivityResults expected;
  };
  const unsigned up = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  const std::vector<Case> cases = {
      {"wireless", {2, "wlp2s0"}, "wlan", {R::wifi}},
      {"mobile broadband", {2, "wwan0", ARPHRD_NONE}, "wwan", {R::mobile}},
      {"bluetooth tethering", {2, "bnep0"}, "bluetooth", {R::bluetooth}},
      {"wired", {2, "enp3s0"}, "", {R::ethernet}},
      {"a tun device", {2, "tun0", ARPHRD_NONE, up | IFF_POINTOPOINT, "tun"}, "", {R::vpn}},
      {"a tap device", {2, "tap0", ARPHRD_ETHER, up, "tun"}, "", {R::vpn}},
      {"WireGuard", {2, "wg0", ARPHRD_NONE, up, "wireguard"}, "", {R::vpn}},
      {"the loopback device", {1, "lo", ARPHRD_LOOPBACK, up | IFF_LOOPBACK}, "", {R::other}},
      {"a modem's point-to-point link", {2, "ppp0", ARPHRD_PPP}, "", {R::other}},
      {"taken down", {2, "enp3s0", ARPHRD_ETHER, 0}, "", {R::none}},
      {"up without a carrier", {2, "enp3s0", ARPHRD_ETHER, IFF_UP}, "", {R::none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetlinkRoutes routes = routesWithDeviceTypes({{c.link.name, c.deviceType}});
    routes.apply(datagram({link(c.link), route({.interface = c.link.index})}));
    EXPECT_EQ(routes.results(), c.expected);
  }
}

TEST(NetlinkRoutes, CountsOnlyTheMainTablesUnicastDefaultRoutes) {
  struct Case {
    const char* what;
    Route route;
    ConnectivityResults expected;
  };
  const std::vector<Case> cases = {
      {"IPv4 default", {.interface = 2}, {R::ethernet}},
      {"IPv6 default", {.interface = 2, .family = AF_INET6}, {R::ethernet}},
      {"a table of its own, as a tunnel's policy routing keeps",
       {.interface = 2, .table = 2022},
       {R::none}},
      {"a table number above 255", {.interface = 2, .table = 1000}, {R::none}},
      {"a route to one network only", {.interface = 2, .dstLength = 24}, {R::none}},
      {"an unreachable default", {.type = RTN_UNREACHABLE}, {R::none}},
      {"a blackhole default", {.type = RTN_BLACKHOLE}, {R::none}},
      {"an IPv6 cache entry",
       {.interface = 2, .family = AF_INET6, .flags = RTM_F_CLONED},
       {R::none}},
      {"another family's route", {.interface = 2, .family = AF_BRIDGE}, {R::none}},
      {"an interface not (yet) known", {.interface = 9}, {R::other}},
      {"a next-hop object, no interface named", {.nexthopId = 7}, {R::other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetlinkRoutes routes = routesWithDeviceTypes();
    routes.apply(datagram({link({2, "enp3s0"}), route(c.route)}));
    EXPECT_EQ(routes.results(), c.expected);
  }
}

TEST(NetlinkRoutes, FollowsRoutesAndInterfacesAsTheyComeAndGo) {
  NetlinkRoutes routes = routesWithDeviceTypes({{"wlp2s0", "wlan"}});
  EXPECT_EQ(routes.results(), ConnectivityResults{R::none}) << "nothing read yet";
  routes.apply(
      datagram({link({2, "wlp2s0"}), link({3, "tun0", ARPHRD_NONE, IFF_UP | IFF_RUNNING, "tun"}),
                route({.interface = 2, .priority = 600})}));
  EXPECT_EQ(routes.results(), ConnectivityResults{R::wifi});

  // A second default with a lower metric through the tunnel: both are ways out.
  routes.apply(route({.interface = 3, .priority = 50}));
  EXPECT_EQ(routes.results(), (ConnectivityResults{R::wifi, R::vpn}));
  routes.apply(route({.interface = 2, .priority = 600}, RTM_DELROUTE));
  EXPECT_EQ(routes.results(), ConnectivityResults{R::vpn});

  // A route over several next hops counts each of them, and goes with its last message.
  routes.apply(route({.hops = {2, 3}}));
  EXPECT_EQ(routes.results(), (ConnectivityResults{R::wifi, R::vpn}));
  routes.apply(route({.interface = 3, .priority = 50}, RTM_DELROUTE));
  routes.apply(route({.hops = {2, 3}}, RTM_DELROUTE));
  EXPECT_EQ(routes.results(), ConnectivityResults{R::none});

  // An interface's carrier coming and going changes the list without a route message.
  routes.apply(route({.interface = 2}));
  routes.apply(link({2, "", ARPHRD_ETHER, IFF_UP | IFF_LOWER_UP}));
  EXPECT_EQ(routes.results(), ConnectivityResults{R::none});
  EXPECT_FALSE(routes.apply(link({2, "", ARPHRD_ETHER, IFF_UP | IFF_RUNNING})).routesDropped);
  EXPECT_EQ(routes.results(), ConnectivityResults{R::wifi})
      << "a message without the name keeps the one known";

  // Taken down or removed, its IPv4 routes go without a word: the routes are to be read again.
  EXPECT_TRUE(routes.apply(link({2, "wlp2s0", ARPHRD_ETHER, 0})).routesDropped);
  EXPECT_FALSE(routes.apply(link({2, "wlp2s0", ARPHRD_ETHER, 0})).routesDropped);
  EXPECT_TRUE(routes.apply(link({3, "tun0"}, RTM_DELLINK)).routesDropped);
  EXPECT_FALSE(routes.apply(link({3, "tun0"}, RTM_DELLINK)).routesDropped);
}

TEST(NetlinkRoutes, TellsTheEndOfARequestAndSkipsWhatItCannotRead) {
  NetlinkRoutes routes = routesWithDeviceTypes();
  Bytes done = message(NLMSG_DONE, Bytes(4, 0), 41, NLM_F_MULTI);
  auto applied = routes.apply(datagram({link({2, "enp3s0"}), route({.interface = 2}), done}));
  EXPECT_EQ(applied.ended, 41u);
  EXPECT_FALSE(applied.interrupted);
  EXPECT_EQ(routes.results(), ConnectivityResults{R::ethernet});

  applied = routes.apply(message(NLMSG_DONE, Bytes(4, 0), 42, NLM_F_MULTI | NLM_F_DUMP_INTR));
  EXPECT_TRUE(applied.interrupted);
  applied = routes.apply(message(NLMSG_ERROR, Bytes(sizeof(nlmsgerr), 0), 43));
  EXPECT_EQ(applied.ended, 43u);

  // Messages cut short anywhere: nothing read past the cut, nothing read out of bounds.
  const Bytes whole = datagram(
      {link({4, "enp4s0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, "veth"}), route({.hops = {4, 4}})});
  for (std::size_t length = 0; length < whole.size(); ++length) {
    NetlinkRoutes cut = routesWithDeviceTypes();
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    cut.apply(part);
    const auto results = cut.results();
    EXPECT_TRUE(results == ConnectivityResults{R::none} ||
                results == ConnectivityResults{R::ethernet})
        << length;
  }
  // Lengths that claim more than there is: of a message, and of an attribute.
  Bytes lying = link({5, "enp5s0"});
  std::fill(lying.begin(), lying.begin() + 4, 0xff);
  routes.apply(lying);
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_table = RT_TABLE_MAIN;
  header.rtm_type = RTN_UNICAST;
  Bytes body;
  append(body, &header, sizeof header);
  const rtattr tooLong{200, RTA_OIF};
  append(body, &tooLong, sizeof tooLong);
  routes.apply(message(RTM_NEWROUTE, body));
  EXPECT_EQ(routes.results(), (ConnectivityResults{R::ethernet, R::other}))
      << "a route whose attributes cannot be read names no interface";
}

// --- The source against the kernel ------------------------------------------------------------

// A fresh network namespace for the test's UI thread, and for the programs it starts from it.
class NetlinkConnectivitySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespaceProblem.empty()) GTEST_SKIP() << "no network namespace: " << namespaceProblem;
    _ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (_ip.isEmpty()) GTEST_SKIP() << "iproute2's ip is not installed";
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
  }

  // Runs `ip` with the arguments (one command, or a batch of lines with "-batch -").
  void ip(const QString& arguments, const QByteArray& batch = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(_ip, arguments.split(' ', Qt::SkipEmptyParts));
    if (!batch.isEmpty()) {
      process.write(batch);
      process.closeWriteChannel();
    }
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0)
        << "ip " << arguments.toStdString() << ": " << process.readAll().toStdString();
  }

  // A veth pair, both ends up: an Ethernet link with a carrier.
  void ethernet(const QString& name, const QString& address) {
    ip("link add " + name + " type veth peer name " + name + "p");
    ip("link set " + name + "p up");
    ip("link set " + name + " up");
    ip("addr add " + address + " dev " + name);
  }

  ConnectivityResults check(NetlinkConnectivitySource& source) {
    return runTask(source.check(), &scheduler);
  }

  // Runs the loop until the listener's last list is the one expected.
  bool heard(const std::vector<ConnectivityResults>& lists, const ConnectivityResults& expected) {
    return runUntil([&] { return !lists.empty() && lists.back() == expected; },
                    std::chrono::seconds(5), &scheduler);
  }

  FakeScheduler scheduler;
  QString _ip;
};

TEST_F(NetlinkConnectivitySourceTest, ReportsTheNamespacesDefaultRoutesAndEachChange) {
  NetlinkConnectivitySource source(scheduler);
  ASSERT_TRUE(source.available());
  std::vector<ConnectivityResults> lists;
  auto listening = source.listen([&](const ConnectivityResults& now) { lists.push_back(now); });
  EXPECT_EQ(check(source), ConnectivityResults{R::none}) << "a fresh namespace has no network";
  ASSERT_TRUE(heard(lists, {R::none})) << "the first reading is heard too";

  ip("link set lo up");
  ip("route add default dev lo");
  ASSERT_TRUE(heard(lists, {R::other}));
  EXPECT_EQ(check(source), ConnectivityResults{R::other});

  ethernet("qoxv0", "10.9.0.2/24");
  ip("route add default via 10.9.0.1 dev qoxv0 metric 10");
  ASSERT_TRUE(heard(lists, {R::ethernet, R::other}));
  ip("route del default dev lo");
  ASSERT_TRUE(heard(lists, {R::ethernet}));

  // A default route in another table, as a tunnel's policy routing adds, is not a way out.
  ip("route del default via 10.9.0.1 dev qoxv0");
  ASSERT_TRUE(heard(lists, {R::none}));
  ip("route add default dev qoxv0 table 2022");
  ip("-6 addr add 2001:db8::2/64 dev qoxv0 nodad");
  ip("-6 route add default via 2001:db8::1 dev qoxv0");
  ASSERT_TRUE(heard(lists, {R::ethernet})) << "an IPv6 default route counts";
  const std::size_t before = lists.size();
  ip("-6 route del default via 2001:db8::1 dev qoxv0");
  ASSERT_TRUE(heard(lists, {R::none}));
  EXPECT_EQ(lists.size(), before + 1) << "each list is heard once";

  // The kernel drops the IPv4 routes of an interface taken down without a message: the source
  // reads the routes again, and finds none when it comes back up.
  ip("route add default via 10.9.0.1 dev qoxv0");
  ASSERT_TRUE(heard(lists, {R::ethernet}));
  ip("link set qoxv0 down");
  ASSERT_TRUE(heard(lists, {R::none}));
  ip("link set qoxv0 up");
  runUntil([] { return false; }, std::chrono::milliseconds(200), &scheduler);
  EXPECT_EQ(check(source), ConnectivityResults{R::none});

  // The far end going down takes the carrier away; the route stays, and counts again with it.
  ip("route add default via 10.9.0.1 dev qoxv0");
  ASSERT_TRUE(heard(lists, {R::ethernet}));
  ip("link set qoxv0p down");
  ASSERT_TRUE(heard(lists, {R::none}));
  ip("link set qoxv0p up");
  ASSERT_TRUE(heard(lists, {R::ethernet}));
  ip("link del qoxv0");
  ASSERT_TRUE(heard(lists, {R::none}));

  // A closed subscription hears nothing more.
  listening.cancel();
  const std::size_t heardBefore = lists.size();
  ip("link set lo up");
  ip("route add default dev lo");
  runUntil([&] { return false; }, std::chrono::milliseconds(200), &scheduler);
  EXPECT_EQ(check(source), ConnectivityResults{R::other});
  EXPECT_EQ(lists.size(), heardBefore);
}

TEST_F(NetlinkConnectivitySourceTest, AHeldTunnelDeviceIsAVpn) {
  const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) GTEST_SKIP() << "no tun device here: " << std::strerror(errno);
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, "qoxt0", IFNAMSIZ - 1);
  if (::ioctl(tun, TUNSETIFF, &request) != 0) {
    ::close(tun);
    GTEST_SKIP() << "cannot make a tun device: " << std::strerror(errno);
  }
  NetlinkConnectivitySource source(scheduler);
  ethernet("qoxv0", "10.9.0.2/24");
  ip("route add default via 10.9.0.1 dev qoxv0 metric 100");
  ip("link set qoxt0 up");
  ip("route add default dev qoxt0 metric 10");
  EXPECT_EQ(check(source), (ConnectivityResults{R::ethernet, R::vpn}));
  ConnectivityNetworkMonitor monitor(scheduler,
                                     std::make_shared<NetlinkConnectivitySource>(scheduler));
  std::vector<std::string> events;
  auto links = monitor.linkChanges().listen(
      [&](bool up) { events.push_back(up ? "link up" : "link down"); });
  EXPECT_TRUE(runTask(monitor.check(), &scheduler));
  EXPECT_TRUE(monitor.linkUp());
  ip("link del qoxv0");
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }, std::chrono::seconds(5), &scheduler));
  EXPECT_EQ(events, std::vector<std::string>{"link down"}) << "the tunnel alone is no link";
  EXPECT_TRUE(monitor.isOnline());
  ::close(tun);
}

TEST_F(NetlinkConnectivitySourceTest, ABurstOfChangesTooLargeForTheSocketIsReadAgainWhole) {
  // A small receive buffer: a few dozen changes overflow it. (Flooding the default one takes
  // hundreds of interfaces, whose teardown holds the kernel's network configuration lock long
  // enough to stall other programs' address lookups.)
  NetlinkConnectivitySource source(scheduler, NetlinkConnectivitySource::sysfsDeviceType, 4096);
  EXPECT_EQ(check(source), ConnectivityResults{R::none});
  // Made while the event loop does not run: far more messages than the socket holds.
  QByteArray batch;
  for (int i = 0; i < 40; ++i) batch += "link add qoxb" + QByteArray::number(i) + " type bridge\n";
  ip("-batch -", batch);
  ethernet("qoxv0", "10.9.0.2/24");
  ip("route add default via 10.9.0.1 dev qoxv0");
  EXPECT_EQ(check(source), ConnectivityResults{R::ethernet});
}

}  // namespace
}  // namespace qox::app

int main(int argc, char** argv) {
  namespaceProblem = qox::testing::enterOwnNamespaces(CLONE_NEWNET);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
