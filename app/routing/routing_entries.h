#pragma once
// app/routing: where the app goes: router, redirects, handed-over links, entry animation.

#include <optional>
#include <string>

#include "app/container/state.h"

namespace qox::app {

class AppContainer;
class EntryNotifier;
class LinkStream;
class Router;

// The app's one router, with its redirect rule and refresh triggers.
Router& routerProvider(AppContainer& c);
// The links arriving while the app runs (the hand-off's merged stream); an empty stream without
// the override.
LinkStream& deepLinkStreamProvider(AppContainer& c);
// The entry animation's state, shared by the screens it crosses.
EntryNotifier& entryProvider(AppContainer& c);
// An import link waiting for the key screen.
State<std::optional<std::string>>& pendingImportLinkProvider(AppContainer& c);

}  // namespace qox::app
