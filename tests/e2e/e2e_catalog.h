#pragma once

#include "core/catalog/app_manifest.h"

namespace qox::testing {

// A catalog as the service sends it: four locations, each with a Reality exit and a hysteria2
// exit, the main selector over "auto" and every exit. The end-to-end tests build their profile
// from it the way the app does.
core::AppManifest e2eCatalog();

}  // namespace qox::testing
