#pragma once

#include <cstdint>
#include <utility>

#include "app/container/state.h"

namespace qox::app {

// The generation of account operations that replace the account's data. Work that began
// before such an operation compares the value it saw with the current one and drops its
// result when they differ.
class NativeOperationFence {
 public:
  const State<std::int64_t>& state() const { return _state; }
  std::int64_t value() const { return _state.get(); }
  [[nodiscard]] core::Subscription listen(State<std::int64_t>::Listener listener) {
    return _state.listen(std::move(listener));
  }

  // Gives the current value and moves the fence on by one; listeners see the change.
  std::int64_t advance();

 private:
  State<std::int64_t> _state{0};
};

}  // namespace qox::app
