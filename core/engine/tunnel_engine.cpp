#include "core/engine/tunnel_engine.h"

namespace qox::core {

TunnelEngine::~TunnelEngine() = default;

}  // namespace qox::core
