#pragma once

#include <openssl/crypto.h>

namespace qox::testing {

// OpenSSL's own exit handler deletes the key of its per-thread state, and a worker of Qt's pool
// can still be ending then: its state is never freed, and the leak check at exit fails the
// program now and then. Without the handler each thread frees its own state as it ends, and
// what OpenSSL keeps for the process stays reachable from its globals.
inline void leaveOpenSslAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace qox::testing
