#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "app/container/state.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// A cell whose value is a function of other cells: computed when made and again, synchronously,
// whenever one of the watched cells changes. Listeners hear only real changes.
template <typename T, typename Equal = StateEquality<T>>
class DerivedState {
 public:
  explicit DerivedState(std::function<T()> compute)
      : _compute(std::move(compute)), _cell(_compute()) {}
  DerivedState(const DerivedState&) = delete;
  DerivedState& operator=(const DerivedState&) = delete;

  template <typename Cell>
  void watch(Cell& cell) {
    _inputs.push_back(cell.listen([this](const auto&) { recompute(); }));
  }
  void recompute() { _cell.set(_compute()); }

  State<T, Equal>& cell() { return _cell; }
  const T& get() const { return _cell.get(); }

 private:
  std::function<T()> _compute;
  State<T, Equal> _cell;
  std::vector<core::Subscription> _inputs;
};

}  // namespace qox::app
