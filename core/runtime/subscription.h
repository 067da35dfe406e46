#pragma once

#include <functional>

namespace qox::core {

// Move-only handle of a listener registration; destroying it (or calling cancel) removes the
// listener. Cancelling twice is harmless.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  void cancel();
  bool active() const { return static_cast<bool>(_cancel); }

 private:
  std::function<void()> _cancel;
};

}  // namespace qox::core
