#pragma once

#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>

namespace qox::app {

enum class EntryPhase { idle, growing, dropping, revealing };

const char* entryPhaseName(EntryPhase phase);

// Where the entry animation stands. Immutable; each transition makes a new one.
struct EntryState {
  EntryPhase phase = EntryPhase::idle;
  // Grows by one each time an animation begins or is cancelled.
  std::int64_t generation = 0;
  // Where the key screen's ball stands, in window coordinates, once the drop is armed.
  std::optional<QRectF> keyBall;

  // A copy with the given phase and/or ball; the generation is kept.
  EntryState _with(std::optional<EntryPhase> newPhase,
                   std::optional<std::optional<QRectF>> newKeyBall = std::nullopt) const;
};

// Watchers compare states by identity: every transition is a new object and is heard.
using EntryStatePtr = std::shared_ptr<const EntryState>;

}  // namespace qox::app
