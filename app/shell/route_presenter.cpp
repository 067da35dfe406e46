/*
 * Keeps a widget for each page of the router's view and stacks them in drawing order. A new view
 * goes through _follow, which brings _pages and _order in line with it and then calls _arrange for
 * geometry, stacking and visibility. Resizes, entry state changes and a sheet's layout requests go
 * straight to _arrange. Closing a page only tells the router; widgets are removed when a view
 * without the page arrives.
 */
#include "app/shell/route_presenter.h"

#include <QKeyEvent>
#include <QResizeEvent>

#include <algorithm>
#include <set>
#include <utility>

#include "app/shell/route_page.h"
#include "app/shell/scrim.h"

namespace qox::app {

RoutePresenter::RoutePresenter(Router& router, State<EntryStatePtr>* entry, PageFactory factory,
                               QWidget* parent)
    : QWidget(parent), _router(router), _entry(entry), _factory(std::move(factory)) {
  setObjectName(QStringLiteral("route-presenter"));
  // The factory must be in place before listening starts, because _follow calls it for each new
  // page.
  if (!_factory) {
    _factory = [](const RouterPage& page, RoutePresenter& presenter) -> QWidget* {
      const auto key = page.key;
      // The callback holds a guarded pointer and the key by value, so a result that comes after
      // the presenter is gone does nothing.
      QPointer<RoutePresenter> owner(&presenter);
      return new RoutePage(page, [owner, key](PageResult result) {
        if (owner) owner->complete(key, std::move(result));
      });
    };
  }
  _viewListener = _router.listen([this](const RouterView& view) { _follow(view); }, true);
  if (_entry) {
    _entryListener = _entry->listen([this](const EntryStatePtr&) { _arrange(); });
  }
}

// Both callbacks capture this, so they are cancelled before the members they use go away.
RoutePresenter::~RoutePresenter() {
  _viewListener.cancel();
  _entryListener.cancel();
}

// Relies on the router's stack having at least one page.
QWidget* RoutePresenter::currentPage() const {
  return pageWidget(_router.view().get().stack.back().key);
}

QWidget* RoutePresenter::pageWidget(std::uint64_t key) const {
  const auto it = _pages.find(key);
  return it == _pages.end() ? nullptr : it->second.widget.data();
}

std::vector<QWidget*> RoutePresenter::shownPages() const {
  std::vector<QWidget*> shown;
  for (const auto key : _order) {
    QWidget* widget = pageWidget(key);
    // isHidden reads the widget's own flag, so pages count as shown even while the presenter
    // itself is not yet visible.
    if (widget && !widget->isHidden()) shown.push_back(widget);
  }
  return shown;
}

// Only the top key is accepted, so a late or repeated completion cannot end another page: with
// keys 4 and 7 stacked, 4 answers false and 7 leaves.
bool RoutePresenter::complete(std::uint64_t key, PageResult result) {
  if (_router.view().get().stack.back().key != key) return false;
  _router.leave(std::move(result));
  return true;
}

void RoutePresenter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _arrange();
}

void RoutePresenter::_follow(const RouterView& view) {
  std::vector<const RouterPage*> drawn;
  for (const auto& page : view.leaving) drawn.push_back(&page);
  for (const auto& page : view.stack) drawn.push_back(&page);

  std::set<std::uint64_t> keep;
  _order.clear();
  for (const RouterPage* page : drawn) {
    keep.insert(page->key);
    _order.push_back(page->key);
    auto it = _pages.find(page->key);
    if (it == _pages.end()) {
      QWidget* widget = _factory(*page, *this);
      widget->setParent(this);
      Placed placed{*page, widget, nullptr};
      if (page->route->kind == PageKind::sheet) {
        // A sheet asks again for its height when its view changes.
        widget->installEventFilter(this);
        const auto key = page->key;
        placed.scrim = new Scrim([this, key] { complete(key); }, this);
      }
      it = _pages.emplace(page->key, std::move(placed)).first;
    } else {
      // _arrange reads the route from this copy, so it is renewed with each view.
      it->second.page = *page;
    }
  }
  for (auto it = _pages.begin(); it != _pages.end();) {
    if (keep.count(it->first)) {
      ++it;
      continue;
    }
    // The page may be the one whose completion got here: it goes once its event has returned.
    for (QWidget* widget : {it->second.widget.data(), it->second.scrim.data()}) {
      if (!widget) continue;
      widget->hide();
      widget->deleteLater();
    }
    it = _pages.erase(it);
  }
  _arrange();
}

// A missing entry state, or a null one, counts as idle, so the page is opaque.
bool RoutePresenter::_opaque(const RouterPage& page) const {
  if (page.route->kind == PageKind::sheet) return false;
  if (page.route->opacity == PageOpacity::whileEntryIdle) {
    return !_entry || !_entry->get() || _entry->get()->phase == EntryPhase::idle;
  }
  return true;
}

// In a presenter of 1000 by 700, a sheet with a route limit of 640 that asks for 300 gets x 180, y
// 400, width 640, height 300. A limit of 0 or less means the presenter's width. The width is
// settled first because the height may depend on it.
QRect RoutePresenter::_geometryFor(const RouterPage& page, const QWidget& widget) const {
  if (page.route->kind != PageKind::sheet) return rect();
  const int limit = page.route->maxWidth > 0 ? page.route->maxWidth : width();
  const int w = std::min({width(), limit, widget.maximumWidth()});
  const int asked =
      widget.hasHeightForWidth() ? widget.heightForWidth(w) : widget.sizeHint().height();
  const int h = std::min(height(), asked);
  return QRect((width() - w) / 2, height() - h, w, h);
}

void RoutePresenter::closeTopmost() {
  const RouterView& view = _router.view().get();
  const RouterPage& top = view.stack.back();
  if (!_router.canPop() && top.route->kind != PageKind::sheet) return;
  complete(top.key);
}

void RoutePresenter::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape &&
      _router.view().get().stack.back().route->kind == PageKind::sheet) {
    closeTopmost();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Only watches: the event still reaches the sheet.
bool RoutePresenter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    for (const auto& [key, placed] : _pages) {
      if (placed.widget == watched) {
        _arrange();
        break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RoutePresenter::_arrange() {
  // The lowest page that is still seen: the topmost opaque one, or the bottom one.
  std::size_t lowestShown = 0;
  // Counts down without wrapping below zero. With pages A, B and a sheet, where B is opaque, it
  // stops at index 1, so A is hidden. If none is opaque, all are shown.
  for (std::size_t i = _order.size(); i-- > 0;) {
    if (_opaque(_pages.at(_order[i]).page)) {
      lowestShown = i;
      break;
    }
  }
  for (std::size_t i = 0; i < _order.size(); ++i) {
    const Placed& placed = _pages.at(_order[i]);
    QWidget* widget = placed.widget;
    if (!widget) continue;
    const bool visible = i >= lowestShown;
    if (QWidget* scrim = placed.scrim) {
      scrim->setGeometry(rect());
      // Raising from the bottom up, scrim before its page, leaves the siblings stacked as in
      // _order.
      scrim->raise();
      scrim->setVisible(visible);
    }
    widget->setGeometry(_geometryFor(placed.page, *widget));
    widget->raise();
    widget->setVisible(visible);
  }
}

}  // namespace qox::app
