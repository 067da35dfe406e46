#pragma once

#include <string_view>

namespace qox::app {

// Where the update installation stands.
enum class UpdatePhase { idle, downloading, ready, installing, needsPermission, failed, rejected };
std::string_view updatePhaseName(UpdatePhase phase);

// Where the phone store's in-app update stands; always none on desktop systems.
enum class PlayUpdatePhase { none, available, downloading, downloaded, installing, failed };
std::string_view playUpdatePhaseName(PlayUpdatePhase phase);

}  // namespace qox::app
