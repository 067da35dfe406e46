/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "windows_engine/helper_transport.h"

namespace qox::core {

HelperTransport::~HelperTransport() = default;

}  // namespace qox::core
