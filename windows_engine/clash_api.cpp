/*
 * Gives the interface's destructor, and with it usually the vtable, one home.
 */
#include "windows_engine/clash_api.h"

namespace qox::core {

ClashApi::~ClashApi() = default;

}  // namespace qox::core
