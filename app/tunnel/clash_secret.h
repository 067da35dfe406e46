#pragma once

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::core {
class SecureSubscriptionStore;
}

namespace qox::app {

// The secret that authorises every call on the engine's local control API: 32 characters of
// A-Z, a-z and 0-9, each drawn uniformly from the system's secure random source. Throws
// std::runtime_error when that source fails (no weaker source is used instead).
std::string generateClashSecret();

using ReadClashSecret = std::function<QCoro::Task<std::optional<std::string>>()>;
using WriteClashSecret = std::function<QCoro::Task<>(std::string)>;

// The secret for this run: the stored one when it is exactly 32 characters long; otherwise a
// new one, which is stored. When reading or writing fails, the new secret is used without
// being kept; no error reaches the caller.
QCoro::Task<std::string> ensureClashSecret(ReadClashSecret read, WriteClashSecret write);
// The same over the secure store. The store must outlive the call.
QCoro::Task<std::string> ensureClashSecret(core::SecureSubscriptionStore& store);

}  // namespace qox::app
