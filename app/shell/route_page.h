#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "app/routing/router.h"

class QLabel;

namespace qox::app {

// The page a route shows until its screen takes its place: the route's path in a label. The
// page's object name comes from the route ("page-home", "page-iosLogin", ...); the label's is
// "route-path".
class RoutePage : public QWidget {
 public:
  using Complete = std::function<void(PageResult)>;

  RoutePage(const RouterPage& page, Complete complete, QWidget* parent = nullptr);

  static QString objectNameFor(const Route& route);

  std::uint64_t key() const { return _key; }
  const Route& route() const { return *_route; }
  QLabel* label() const { return _label; }

  // Ends the page with the result, as a finished screen does.
  void complete(PageResult result = {});

 private:
  std::uint64_t _key;
  const Route* _route;
  Complete _complete;
  QLabel* _label;
};

}  // namespace qox::app
