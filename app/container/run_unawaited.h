#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::app {

// Starts an operation that nobody waits for (a view's "without waiting"): it runs to its end on
// its own, and its failure is only printed as a debug line, the prefix followed by the error's
// text ("shell: account refresh failed: " + text).
void runUnawaited(std::function<QCoro::Task<>()> operation, QString failurePrefix);

}  // namespace qox::app
