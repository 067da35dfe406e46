/*
 * Moves one shared animation state through growing, dropping, revealing and back to idle,
 * publishing a new immutable object for each accepted step. Steps called out of order are ignored.
 * Starting or cancelling raises the generation, so a caller that kept the number from beginGrowing
 * can tell whether its animation is still the present one.
 */
#include "app/routing/entry_notifier.h"

#include <memory>
#include <utility>

namespace qox::app {

EntryNotifier::EntryNotifier() : _state(std::make_shared<const EntryState>()) {}

void EntryNotifier::_replace(EntryState next) {
  _state.set(std::make_shared<const EntryState>(std::move(next)));
}

std::int64_t EntryNotifier::beginGrowing() {
  EntryState next;
  next.phase = EntryPhase::growing;
  next.generation = current().generation + 1;
  _replace(next);
  return next.generation;
}

void EntryNotifier::armDrop(QRectF rect) {
  if (current().phase != EntryPhase::growing) return;
  _replace(current()._with(std::nullopt, std::optional<QRectF>(rect)));
}

void EntryNotifier::beginDropping() {
  if (current().phase != EntryPhase::growing) return;
  _replace(current()._with(EntryPhase::dropping));
}

void EntryNotifier::settle() {
  if (current().phase != EntryPhase::dropping) return;
  _replace(current()._with(EntryPhase::revealing));
}

void EntryNotifier::finish() {
  if (current().phase != EntryPhase::revealing) return;
  // An empty ball is passed here, which clears it; leaving the argument out would keep it.
  _replace(current()._with(EntryPhase::idle, std::optional<QRectF>()));
}

void EntryNotifier::cancel() {
  if (current().phase == EntryPhase::idle) return;
  EntryState next;
  next.generation = current().generation + 1;
  _replace(next);
}

}  // namespace qox::app
