/*
 * Gives the network monitor interface its out-of-line virtual destructor.
 */
#include "app/network/network_monitor.h"

namespace qox::app {

NetworkMonitor::~NetworkMonitor() = default;

}  // namespace qox::app
