/*
 * Shows a route's path in a centred label and passes the page's result on to a callback given at
 * construction.
 */
#include "app/shell/route_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace qox::app {

namespace {

QString fromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Keeps a pointer to the route, not a copy, so the route must outlive the page.
RoutePage::RoutePage(const RouterPage& page, Complete complete, QWidget* parent)
    : QWidget(parent), _key(page.key), _route(page.route), _complete(std::move(complete)) {
  setObjectName(objectNameFor(*_route));
  // A plain child widget paints no background; without this the pages below would show through.
  setAutoFillBackground(true);
  _label = new QLabel(fromView(_route->path), this);
  _label->setObjectName(QStringLiteral("route-path"));
  _label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(_label);
}

QString RoutePage::objectNameFor(const Route& route) {
  return QStringLiteral("page-") + fromView(routeScreenName(route.screen));
}

// Without a callback the result is dropped.
void RoutePage::complete(PageResult result) {
  if (_complete) _complete(std::move(result));
}

}  // namespace qox::app
