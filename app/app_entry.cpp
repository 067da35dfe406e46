#include "app/app_entry.h"

#include <QLabel>

namespace qox::app {

void startApp(AppHost host) {
  // Until the program entry is built: a plain root view that names the product.
  auto* view = new QLabel(QStringLiteral("QOX"));
  view->setObjectName(QStringLiteral("qox-root"));
  view->setAlignment(Qt::AlignCenter);
  if (host.showRootView) host.showRootView(view);
}

}  // namespace qox::app
