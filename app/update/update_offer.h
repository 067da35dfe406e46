#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/feature_records/app_update.h"
#include "app/feature_records/update_phase.h"

namespace qox::app {

// What kind of update is offered: an optional one, or one the running build must take.
enum class UpdateOfferKind { optional, outdated };

// The one update the prompt may show: its kind, the offered build (the store's version code on
// the phone-store path) and whether the phone store serves it.
struct UpdateOffer {
  UpdateOfferKind kind = UpdateOfferKind::optional;
  std::int64_t build = 0;
  bool viaPlay = false;

  bool operator==(const UpdateOffer&) const = default;
};

// What the offer is derived from.
struct UpdateOfferInputs {
  bool updateBlocksConnect = false;
  // The check's latest result; null while it has none (loading, or failed without one).
  AppUpdatePtr update{};
  bool playUpdates = false;
  PlayUpdatePhase playPhase = PlayUpdatePhase::none;
  std::int64_t playVersionCode = 0;
  UpdatePhase flowPhase = UpdatePhase::idle;
};

// At most one offer: none while a required update blocks connecting (the home issue shows it);
// on the phone-store path a required update or an available store update; otherwise the
// check's newer release, unless its download was rejected.
std::optional<UpdateOffer> updateOffer(const UpdateOfferInputs& inputs);

}  // namespace qox::app

template <>
struct std::hash<qox::app::UpdateOffer> {
  std::size_t operator()(const qox::app::UpdateOffer& offer) const noexcept {
    std::size_t h = std::hash<int>()(static_cast<int>(offer.kind));
    h = h * 31 + std::hash<std::int64_t>()(offer.build);
    return h * 31 + std::hash<bool>()(offer.viaPlay);
  }
};
