#pragma once

namespace qox::app {

// The steps of start-up, in order; a view may turn the position (0 to 4) into progress.
enum class StartupPhase { prefs, cache, manifest, engine, ready };

// "prefs", "cache", "manifest", "engine", "ready".
const char* startupPhaseName(StartupPhase phase);

}  // namespace qox::app
