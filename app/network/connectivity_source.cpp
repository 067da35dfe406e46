/*
 * Gives the connectivity source interface its out-of-line virtual destructor.
 */
#include "app/network/connectivity_source.h"

namespace qox::app {

ConnectivitySource::~ConnectivitySource() = default;

}  // namespace qox::app
