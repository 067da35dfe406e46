/*
 * Climbs from the view's parent to the nearest ancestor that can close routes.
 */
#include "app/views/route_closer.h"

#include <QWidget>

namespace qox::app {

RouteCloser* routeCloserOf(QWidget& view) {
  for (QWidget* w = view.parentWidget(); w; w = w->parentWidget()) {
    if (auto* closer = dynamic_cast<RouteCloser*>(w)) return closer;
  }
  return nullptr;
}

}  // namespace qox::app
