/*
 * Makes the Qt source, with its backend loaded at once or through `later`.
 */
#include "app/network/qt_connectivity_source.h"
#include "app/network/system_connectivity.h"

namespace qox::app {

std::shared_ptr<ConnectivitySource> makeSystemConnectivitySource(core::Scheduler&,
                                                                 const Later& later) {
  if (!later) return std::make_shared<QtConnectivitySource>();
  auto source = std::make_shared<QtConnectivitySource>(QtConnectivitySource::Backend::loadLater);
  // Held weakly, so the waiting work does not keep a dropped source alive; the load is then
  // skipped.
  later([weak = std::weak_ptr<QtConnectivitySource>(source)] {
    if (auto alive = weak.lock()) alive->load();
  });
  return source;
}

}  // namespace qox::app
