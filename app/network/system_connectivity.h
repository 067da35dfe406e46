#pragma once

#include <functional>
#include <memory>

#include "app/network/connectivity_source.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// Runs the work it is given later, once the start has settled.
using Later = std::function<void(std::function<void()>)>;

// The system's connectivity service: on Linux the kernel's routing table, read over netlink
// (NetlinkConnectivitySource, cheap to open: made at once); elsewhere Qt's network information
// backend (QtConnectivitySource), whose plugin is loaded through `later` when one is given, at
// once otherwise.
std::shared_ptr<ConnectivitySource> makeSystemConnectivitySource(core::Scheduler& scheduler,
                                                                 const Later& later = {});

}  // namespace qox::app
