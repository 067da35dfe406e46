#pragma once

#include <QRectF>

#include <cstdint>

#include "app/container/state.h"
#include "app/routing/entry_state.h"

namespace qox::app {

// The entry animation's shared state machine: the key screen grows its ball and arms the drop,
// the drop layer drops it into the home ball and settles, the home screen reveals itself and
// finishes. A call from a phase where it is not allowed changes nothing.
class EntryNotifier {
 public:
  EntryNotifier();
  EntryNotifier(const EntryNotifier&) = delete;
  EntryNotifier& operator=(const EntryNotifier&) = delete;

  State<EntryStatePtr>& state() { return _state; }
  const EntryState& current() const { return *_state.get(); }

  // From any phase: growing, a new generation, no ball. Answers the new generation.
  std::int64_t beginGrowing();
  // Growing only: remembers the key ball.
  void armDrop(QRectF rect);
  // Growing only.
  void beginDropping();
  // Dropping only: revealing.
  void settle();
  // Revealing only: idle, same generation, no ball.
  void finish();
  // Any phase but idle: idle, a new generation, no ball.
  void cancel();

 private:
  void _replace(EntryState next);

  State<EntryStatePtr> _state;
};

}  // namespace qox::app
