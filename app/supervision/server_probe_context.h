#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/catalog/app_manifest.h"

namespace qox::app {

// The world a probe measured, taken just before it started: a result is applied only when
// all of it is still current.
struct ServerProbeContext {
  std::shared_ptr<const core::AppManifest> manifest;
  std::string tag;               // the selected location
  std::uint64_t generation = 0;  // the tunnel controller's attempt generation
  std::int64_t fence = 0;        // the native-operation fence
  std::uint64_t epoch = 0;       // the server mark's network epoch
};

}  // namespace qox::app
