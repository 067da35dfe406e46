/*
 * By default a built profile is turned into its JSON object for the other start overload.
 */
#include "core/engine/tunnel_engine.h"

namespace qox::core {

TunnelEngine::~TunnelEngine() = default;

QCoro::Task<> TunnelEngine::start(BuiltProfile configuration, EngineOptions options) {
  return start(configuration.json(), std::move(options));
}

}  // namespace qox::core
