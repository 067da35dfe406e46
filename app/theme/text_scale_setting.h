#pragma once

namespace qox::app {

// The system's text size factor, 1.0 when it has none or it cannot be read. Windows: the
// accessibility setting "Make text bigger" (100 to 225 percent); Linux: 1.0.
double systemTextScaleFactor();

}  // namespace qox::app
