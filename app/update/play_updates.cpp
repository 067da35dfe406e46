/*
 * Decides whether store updates apply: a store build goes by platform alone, others by their
 * installer package.
 */
#include "app/update/play_updates.h"

namespace qox::app {

bool playUpdatesFor(int appBuild, bool storeBuild, bool android,
                    const std::optional<std::string>& installerPackage) {
  if (appBuild < 1) return false;
  if (storeBuild) return android;
  return installerPackage == kPlayStorePackage;
}

}  // namespace qox::app
