#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace qox::app {

template <typename T>
class SelfDisposingEntry;

// A hold on the value of a self-disposing entry. While any hold lasts the value stays; when the
// last one ends the entry disposes of the value, and the next hold gets a new one. Copies are
// further holds. A value may keep a hold on itself (a keep-alive link) and give it back later.
template <typename T>
class Lease {
 public:
  Lease() = default;
  // Made by the entry: the hold's token and the value.
  Lease(std::shared_ptr<void> token, std::shared_ptr<T> value)
      : _token(std::move(token)), _value(std::move(value)) {}

  T* operator->() const { return _value.get(); }
  T& operator*() const { return *_value; }
  T* get() const { return _value.get(); }
  const std::shared_ptr<T>& shared() const { return _value; }
  explicit operator bool() const { return static_cast<bool>(_value); }

  // Gives the hold back; the value may be disposed of (and destroyed) before this returns.
  void reset() {
    auto token = std::move(_token);
    auto value = std::move(_value);
  }

 private:
  std::shared_ptr<void> _token;
  std::shared_ptr<T> _value;
};

// An entry of the root container whose value lives only while someone holds it. The value is
// made on the first hold: `make` builds it, then its `build()` runs (it may already take a hold
// on itself there). When the last hold ends, its `dispose()` runs and the entry lets it go; work
// still under way may keep the object itself, but it is no longer the entry's value and must
// check that before changing anything. The entry disposes of a held value when it goes itself.
template <typename T>
class SelfDisposingEntry {
 public:
  // The value's own way to take a hold on its entry; an empty lease once the entry is gone.
  using LeaseSource = std::function<Lease<T>()>;
  using Make = std::function<std::shared_ptr<T>(LeaseSource self)>;

  explicit SelfDisposingEntry(Make make) : _slot(std::make_shared<Slot>()) {
    _slot->make = std::move(make);
  }
  ~SelfDisposingEntry() {
    auto current = std::move(_slot->current);
    _slot->token.reset();
    if (current) current->dispose();
  }
  SelfDisposingEntry(const SelfDisposingEntry&) = delete;
  SelfDisposingEntry& operator=(const SelfDisposingEntry&) = delete;

  Lease<T> lease() { return Slot::lease(_slot); }
  // The value now, without holding it; null while nobody holds one.
  const std::shared_ptr<T>& current() const { return _slot->current; }

 private:
  struct Slot;
  struct Token {
    std::weak_ptr<Slot> slot;
    ~Token() {
      auto owner = slot.lock();
      if (!owner) return;
      auto ended = std::move(owner->current);
      if (ended) ended->dispose();
    }
  };
  struct Slot {
    Make make;
    std::weak_ptr<Token> token;
    std::shared_ptr<T> current;

    static Lease<T> lease(const std::shared_ptr<Slot>& slot) {
      if (auto token = slot->token.lock()) return Lease<T>(token, slot->current);
      auto token = std::make_shared<Token>();
      token->slot = slot;
      std::weak_ptr<Slot> weak = slot;
      slot->current = slot->make([weak]() -> Lease<T> {
        auto owner = weak.lock();
        if (!owner || !owner->current || owner->token.expired()) return {};
        return Lease<T>(owner->token.lock(), owner->current);
      });
      slot->token = token;
      Lease<T> held(token, slot->current);
      slot->current->build();
      return held;
    }
  };

  std::shared_ptr<Slot> _slot;
};

}  // namespace qox::app
