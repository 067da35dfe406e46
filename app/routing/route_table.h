#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/runtime/time.h"

namespace qox::app {

// The screen a route shows. The presenter maps each to its view; "/native/legal" is the sign-in
// screen asking again for the current terms and data consent.
enum class RouteScreen {
  iosLogin,
  nativeLegal,
  iosAccount,
  consent,
  key,
  loading,
  report,
  home,
};

// How a route's page enters and leaves.
enum class PageKind {
  // Zero durations both ways; keeps its state while covered, not a full-screen dialog, opaque,
  // no dismissible barrier.
  cut,
  // A modal bottom sheet with the toolkit's own timings, at most maxWidth wide.
  sheet,
  // No transition; the page completes with a yes/no result.
  noTransition,
  // Drawn as it is: the durations only decide how long the page stays on screen while it
  // enters or leaves.
  asIs,
};

// Whether the page hides what lies under it.
enum class PageOpacity {
  opaque,
  // Opaque only while the entry animation is idle.
  whileEntryIdle,
};

// One entry of the route table.
struct Route {
  std::string_view path{};
  RouteScreen screen = RouteScreen::home;
  PageKind kind = PageKind::cut;
  // Entering and leaving times; none for a sheet (the toolkit's own).
  std::optional<core::Duration> enter{};
  std::optional<core::Duration> exit{};
  // When set, the page enters over this long instead when the entry animation is growing as the
  // page is placed.
  std::optional<core::Duration> enterWhileEntryGrows{};
  PageOpacity opacity = PageOpacity::opaque;
  // Zero: no limit (logical pixels).
  int maxWidth = 0;
  // The page completes with a value its pusher awaits.
  bool yieldsResult = false;
};

// Every route, in the order of declaration.
std::span<const Route> routeTable();

// The route for the path, matched exactly; null when none has it.
const Route* findRoute(std::string_view path);

std::string_view routeScreenName(RouteScreen screen);
std::string_view pageKindName(PageKind kind);

}  // namespace qox::app
