/*
 * Makes the netlink source at once on the given scheduler, ignoring the deferral argument, since
 * no plugin has to be loaded here.
 */
#include "app/network/netlink_connectivity_source.h"
#include "app/network/system_connectivity.h"

namespace qox::app {

std::shared_ptr<ConnectivitySource> makeSystemConnectivitySource(core::Scheduler& scheduler,
                                                                 const Later&) {
  return std::make_shared<NetlinkConnectivitySource>(scheduler);
}

}  // namespace qox::app
