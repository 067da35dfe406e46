/*
 * Holds the fixed table of paths, screens and page timings, and looks entries up in it. Callers
 * get pointers into kRoutes, which lasts as long as the program, so a route can be recognised by
 * its address, as Router::_replace does.
 */
#include "app/routing/route_table.h"

#include <array>
#include <chrono>

namespace qox::app {
namespace {

using std::chrono::milliseconds;

constexpr core::Duration kNone{0};

// Sets both durations to zero explicitly, because a field left out would be empty, which stands
// for the toolkit's own timing.
constexpr Route cut(std::string_view path, RouteScreen screen) {
  return Route{
      .path = path, .screen = screen, .kind = PageKind::cut, .enter = kNone, .exit = kNone};
}

// The size must match the entries: a spare element would become a default Route with an empty
// path, and findRoute("") would answer it.
const std::array<Route, 8> kRoutes = {
    cut("/ios/login", RouteScreen::iosLogin),
    cut("/native/legal", RouteScreen::nativeLegal),
    Route{.path = "/ios/account",
          .screen = RouteScreen::iosAccount,
          .kind = PageKind::sheet,
          .maxWidth = 632},
    Route{.path = "/consent",
          .screen = RouteScreen::consent,
          .kind = PageKind::noTransition,
          .enter = kNone,
          .exit = kNone,
          .yieldsResult = true},
    // When left, the key page stays fully shown for 2.1 s before it goes, so the entry
    // animation's ball can leave it.
    Route{.path = "/key",
          .screen = RouteScreen::key,
          .kind = PageKind::asIs,
          .enter = kNone,
          .exit = milliseconds(2100)},
    cut("/loading", RouteScreen::loading),
    cut("/report", RouteScreen::report),
    Route{.path = "/",
          .screen = RouteScreen::home,
          .kind = PageKind::asIs,
          .enter = kNone,
          .exit = kNone,
          .enterWhileEntryGrows = milliseconds(2000),
          .opacity = PageOpacity::whileEntryIdle},
};

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

const Route* findRoute(std::string_view path) {
  for (const auto& route : kRoutes) {
    // Compares the whole text, so "/key/" or "/key?a=1" does not find "/key".
    if (route.path == path) return &route;
  }
  return nullptr;
}

std::string_view routeScreenName(RouteScreen screen) {
  switch (screen) {
    case RouteScreen::iosLogin:
      return "iosLogin";
    case RouteScreen::nativeLegal:
      return "nativeLegal";
    case RouteScreen::iosAccount:
      return "iosAccount";
    case RouteScreen::consent:
      return "consent";
    case RouteScreen::key:
      return "key";
    case RouteScreen::loading:
      return "loading";
    case RouteScreen::report:
      return "report";
    case RouteScreen::home:
      return "home";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "unknown";
}

std::string_view pageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::cut:
      return "cut";
    case PageKind::sheet:
      return "sheet";
    case PageKind::noTransition:
      return "noTransition";
    case PageKind::asIs:
      return "asIs";
  }
  return "unknown";
}

}  // namespace qox::app
