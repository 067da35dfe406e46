#include "app/container/state.h"

namespace qox::app {

// The cell is a template; this instance keeps the library's one translation unit honest about
// the header compiling on its own.
template class State<int>;

}  // namespace qox::app
