// qox-helper: the privileged half of QOX. It takes no arguments: its data root and its pipe
// follow from the environment its service manager sets, the engine and the app it admits from
// the place of its own executable.
#include "helper/helper_start.h"
#include "qox/build_settings.h"

int main() { return qox::helper::helperProgram(qox::build::kReleaseKey); }
