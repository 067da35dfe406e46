/*
 * Picks the offer by testing the cases in order: a blocked connection beats both paths, and the
 * store path never falls through to the check's release.
 */
#include "app/update/update_offer.h"

namespace qox::app {

std::optional<UpdateOffer> updateOffer(const UpdateOfferInputs& inputs) {
  if (inputs.updateBlocksConnect) return std::nullopt;
  const bool required = inputs.update && inputs.update->required;
  if (inputs.playUpdates) {
    // Tested before the store's phase, so a required update is offered even when that phase is
    // none.
    if (required) return UpdateOffer{UpdateOfferKind::outdated, 0, true};
    if (inputs.playPhase == PlayUpdatePhase::available) {
      return UpdateOffer{UpdateOfferKind::optional, inputs.playVersionCode, true};
    }
    return std::nullopt;
  }
  if (!inputs.update || !inputs.update->release) return std::nullopt;
  if (inputs.flowPhase == UpdatePhase::rejected) return std::nullopt;
  return UpdateOffer{required ? UpdateOfferKind::outdated : UpdateOfferKind::optional,
                     inputs.update->release->build, false};
}

}  // namespace qox::app
