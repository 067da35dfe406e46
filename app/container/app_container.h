#pragma once
// app/container: the root container and the small types its entries are made of.

#include <memory>
#include <utility>
#include <vector>

#include "app/config/build_flags.h"

namespace qox::core {
class Scheduler;
}

namespace qox::app {

struct Overrides;

// The app's root scope: one object for the run that owns every long-lived notifier and service.
// Its entries are free functions declared by the folder they belong to (app/tunnel/
// tunnel_entries.h and its neighbours), each named as the rest of the app knows it and taking
// the container: an entry is made on first use and kept until the container goes. Everything a
// made entry owns goes in the reverse order of its making (the engine is disposed then); each
// folder keeps where its entries are in a slot struct of its own, which the container holds.
// Everything runs on the UI thread, and every timer and "now" goes through the scheduler.
class AppContainer {
 public:
  explicit AppContainer(core::Scheduler& scheduler);
  AppContainer(core::Scheduler& scheduler, Overrides overrides);
  ~AppContainer();
  AppContainer(const AppContainer&) = delete;
  AppContainer& operator=(const AppContainer&) = delete;

  core::Scheduler& scheduler() { return _scheduler; }
  // What the program entry or a test gave; an empty member leaves its entry at its own value.
  const Overrides& overrides() const { return *_overrides; }
  // The build's flags: the overrides' when they give them, the build's own otherwise.
  const BuildFlags& buildFlags() const { return _buildFlags; }
  // Expires when the container goes, once every kept object is gone: a wait on a worker that
  // ends after it touches nothing.
  std::weak_ptr<const void> lifetime() const { return _lifetime; }

  // Keeps an object until the container goes; objects go in the reverse order of their keeping.
  template <typename T>
  T& own(std::unique_ptr<T> object);
  void keep(std::shared_ptr<void> object) { _owned.push_back(std::move(object)); }
  // The object in `slot`, made by `make` and kept on first use.
  template <typename T, typename Make>
  T& lazy(T*& slot, Make make);
  // One folder's slot struct: made empty on first use, one of each type for the run. Slot
  // structs go after every kept object and the lifetime, in the reverse order of their making.
  template <typename Slots>
  Slots& entrySlots();

 private:
  template <typename Slots>
  static inline char _slotKey = 0;

  void* _findSlots(const void* key) const;
  void _addSlots(const void* key, std::shared_ptr<void> made);

  core::Scheduler& _scheduler;
  std::unique_ptr<const Overrides> _overrides;
  BuildFlags _buildFlags;
  // Everything kept so far, in the order of keeping.
  std::vector<std::shared_ptr<void>> _owned;
  // The folders' slot structs, in the order of making.
  std::vector<std::pair<const void*, std::shared_ptr<void>>> _slots;
  std::shared_ptr<const int> _lifetime = std::make_shared<const int>(0);
};

template <typename T>
T& AppContainer::own(std::unique_ptr<T> object) {
  T& ref = *object;
  _owned.push_back(std::shared_ptr<T>(std::move(object)));
  return ref;
}

template <typename T, typename Make>
T& AppContainer::lazy(T*& slot, Make make) {
  if (!slot) slot = &own<T>(make());
  return *slot;
}

template <typename Slots>
Slots& AppContainer::entrySlots() {
  if (void* found = _findSlots(&_slotKey<Slots>)) return *static_cast<Slots*>(found);
  auto made = std::make_shared<Slots>();
  Slots& ref = *made;
  _addSlots(&_slotKey<Slots>, std::move(made));
  return ref;
}

}  // namespace qox::app
