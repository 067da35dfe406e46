#pragma once

namespace qox::core {

// The port a local control API can listen on at 127.0.0.1 now: the preferred one when a
// listener can take it (another program may hold it, such as an engine or a metrics service
// of its own), otherwise one the system picks among the free ones. Checked by binding and
// closing at once, with the address reuse the engine's own listener has, so a port that only
// lingers from a closed connection counts as free.
int chooseControlPort(int preferred);

}  // namespace qox::core
