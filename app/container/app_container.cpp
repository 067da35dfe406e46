/*
 * Keeps the container's objects and per-folder slot structs, and takes them down in a fixed order.
 */
#include "app/container/app_container.h"

#include <algorithm>

#include "app/container/overrides.h"

namespace qox::app {

AppContainer::AppContainer(core::Scheduler& scheduler) : AppContainer(scheduler, Overrides{}) {}

AppContainer::AppContainer(core::Scheduler& scheduler, Overrides overrides)
    : _scheduler(scheduler),
      _overrides(std::make_unique<const Overrides>(std::move(overrides))),
      _buildFlags(_overrides->buildFlags.value_or(BuildFlags{})) {}

// Pops one element at a time because a vector's own destruction order is not specified. Slots go
// last, as they hold raw pointers to kept objects that may still look entries up while being
// destroyed.
AppContainer::~AppContainer() {
  while (!_owned.empty()) _owned.pop_back();
  _lifetime.reset();
  while (!_slots.empty()) _slots.pop_back();
}

// Keys are addresses of a per-type static, so comparing pointers identifies the slot type.
void* AppContainer::_findSlots(const void* key) const {
  const auto found = std::find_if(_slots.begin(), _slots.end(),
                                  [key](const auto& entry) { return entry.first == key; });
  return found == _slots.end() ? nullptr : found->second.get();
}

void AppContainer::_addSlots(const void* key, std::shared_ptr<void> made) {
  _slots.emplace_back(key, std::move(made));
}

}  // namespace qox::app
