#pragma once

class QWidget;

namespace qox::app {

// What holds a view's route (the shell's overlay layer, the route presenter): the sheets' close
// controls and margins close the topmost route through it, with no result.
class RouteCloser {
 public:
  virtual ~RouteCloser() = default;

  // Closes the topmost route.
  virtual void closeTopmost() = 0;
  // Closes the topmost route unless that route refuses (a tap beside a sheet's panel).
  virtual void maybeCloseTopmost() = 0;
};

// The nearest holder among the view's ancestors; null when none holds it.
RouteCloser* routeCloserOf(QWidget& view);

}  // namespace qox::app
