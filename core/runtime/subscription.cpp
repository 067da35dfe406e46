/*
 * Runs a stored cancel callback at most once, whichever handle ends up holding it.
 */
#include "core/runtime/subscription.h"

#include <utility>

namespace qox::core {

Subscription::Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}

Subscription::Subscription(Subscription&& other) noexcept : _cancel(std::move(other._cancel)) {
  // A moved-from std::function has an unspecified state, so it is emptied explicitly.
  other._cancel = nullptr;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    _cancel = std::move(other._cancel);
    other._cancel = nullptr;
  }
  return *this;
}

Subscription::~Subscription() { cancel(); }

void Subscription::cancel() {
  // Emptied before the call, so a re-entrant cancel finds nothing.
  if (auto fn = std::exchange(_cancel, nullptr)) fn();
}

}  // namespace qox::core
