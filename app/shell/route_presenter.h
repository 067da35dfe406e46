#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/container/state.h"
#include "app/routing/entry_state.h"
#include "app/routing/router.h"
#include "app/views/route_closer.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Shows the router's pages. Every page the router placed gets one widget, made by the page
// factory when the page first appears and deleted once the page has left the stack and its
// leaving time has passed; a covered page keeps its widget (and its state). Pages are drawn
// leaving pages first (they stay where they stood, under the pages that replaced them), then
// the stack from the bottom up. From the top down every page is shown until the first opaque
// one; what lies under that is hidden. A sheet is never opaque: it sits at the bottom edge, at
// most its route's and its own maximum width wide and as tall as its view asks for its width
// (at most the presenter's height), over a scrim that takes all input below it and closes the
// sheet when tapped; Escape closes a sheet on top too. A page that is opaque only while the
// entry animation is idle follows the entry state. The router (and the entry state, when
// given) must outlive the presenter.
class RoutePresenter : public QWidget, public RouteCloser {
  Q_OBJECT

 public:
  // Makes the widget for a page; the presenter takes ownership.
  using PageFactory = std::function<QWidget*(const RouterPage& page, RoutePresenter& presenter)>;

  // Without a factory every route shows a RoutePage naming its path.
  explicit RoutePresenter(Router& router, State<EntryStatePtr>* entry = nullptr,
                          PageFactory factory = {}, QWidget* parent = nullptr);
  ~RoutePresenter() override;

  // The widget of the page the router shows (the top of its stack).
  QWidget* currentPage() const;
  // The widget of a placed or leaving page; null when it has none.
  QWidget* pageWidget(std::uint64_t key) const;
  // The page widgets that are shown, bottom first.
  std::vector<QWidget*> shownPages() const;

  // Ends the page with the result: when it is the page shown, the router pops it to its pusher
  // (or goes to "/" when nothing lies under it). A page that is covered or gone changes
  // nothing; answers whether the page was ended.
  bool complete(std::uint64_t key, PageResult result = {});

  // The top page closes with no result when the router can go back from it, or when it is a
  // sheet.
  void closeTopmost() override;
  void maybeCloseTopmost() override { closeTopmost(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placed {
    RouterPage page;
    QPointer<QWidget> widget;
    // Under a sheet's page.
    QPointer<QWidget> scrim;
  };

  void _follow(const RouterView& view);
  void _arrange();
  bool _opaque(const RouterPage& page) const;
  QRect _geometryFor(const RouterPage& page, const QWidget& widget) const;

  Router& _router;
  State<EntryStatePtr>* _entry;
  PageFactory _factory;
  std::map<std::uint64_t, Placed> _pages;
  // Keys in drawing order, bottom first.
  std::vector<std::uint64_t> _order;
  core::Subscription _viewListener;
  core::Subscription _entryListener;
};

}  // namespace qox::app
