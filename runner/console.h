#pragma once

namespace qox::runner {

// Windows: a first instance started under a debugger without a parent console gets a console of
// its own, with the standard output and error reopened on it.
void AttachConsoleForDebugger();

}  // namespace qox::runner
