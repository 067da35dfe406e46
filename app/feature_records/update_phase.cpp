/*
 * Gives each phase of the two update enums a fixed text spelled like its enumerator. The returned
 * views point at string literals, so they stay valid for the whole run.
 */
#include "app/feature_records/update_phase.h"

namespace qox::app {

std::string_view updatePhaseName(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle:
      return "idle";
    case UpdatePhase::downloading:
      return "downloading";
    case UpdatePhase::ready:
      return "ready";
    case UpdatePhase::installing:
      return "installing";
    case UpdatePhase::needsPermission:
      return "needsPermission";
    case UpdatePhase::failed:
      return "failed";
    case UpdatePhase::rejected:
      return "rejected";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
  // default, so a compiler can warn about an enumerator without a case.
  return "idle";
}

std::string_view playUpdatePhaseName(PlayUpdatePhase phase) {
  switch (phase) {
    case PlayUpdatePhase::none:
      return "none";
    case PlayUpdatePhase::available:
      return "available";
    case PlayUpdatePhase::downloading:
      return "downloading";
    case PlayUpdatePhase::downloaded:
      return "downloaded";
    case PlayUpdatePhase::installing:
      return "installing";
    case PlayUpdatePhase::failed:
      return "failed";
  }
  return "none";
}

}  // namespace qox::app
