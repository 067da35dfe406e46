#pragma once

#include <string>

namespace qox::testing {

// Moves this process into new namespaces of the kinds given (CLONE_NEW* flags): directly when it
// may, else as root of a user namespace of its own that has them too. Must run while the
// process has a single thread. Returns why it could not; empty when it is done.
std::string enterOwnNamespaces(int kinds);

}  // namespace qox::testing
