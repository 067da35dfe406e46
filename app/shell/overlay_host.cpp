/*
 * Keeps a stack of overlays, each with its scrim, its view and a one-shot result. Showing one
 * pushes it, lays it out, moves the focus in and then waits for the result. A handle, Escape, a
 * scrim tap and the router listener all lead to _close, which takes the entry off the stack before
 * it sets the result; Escape and scrim taps first pass _dismiss, which asks mayClose. While an
 * overlay is shown, an event filter on the whole application watches for focus that leaves the top
 * view.
 */
#include "app/shell/overlay_host.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <utility>

#include "app/routing/router.h"
#include "app/shell/scrim.h"

namespace qox::app {

// The widgets are held weakly because Qt's parent tree owns them and may delete them first. The
// open flag goes from true to false once, which keeps the result from being set twice.
struct OverlayHost::Entry {
  explicit Entry(core::Scheduler& scheduler) : result(scheduler) {}
  OverlayOptions options;
  QPointer<Scrim> scrim;
  QPointer<QWidget> view;
  QPointer<QWidget> focusBefore;
  core::OneShot<OverlayResult> result;
  bool open = true;
};

void OverlayHost::Handle::close(OverlayResult result) const {
  auto entry = _entry.lock();
  if (!entry || !_host) return;
  _host->_close(entry, std::move(result));
}

bool OverlayHost::Handle::isOpen() const {
  auto entry = _entry.lock();
  return entry && entry->open && _host;
}

OverlayHost::OverlayHost(core::Scheduler& scheduler, Router* router, QWidget* parent)
    : QWidget(parent), _scheduler(scheduler), _router(router) {
  setObjectName(QStringLiteral("overlay-host"));
  hide();
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  _followRouter();
}

OverlayHost::~OverlayHost() {
  _pages.cancel();
  if (_watchingFocus) qApp->removeEventFilter(this);
  // The list is emptied before any result is set. Each overlay still open answers with an empty
  // result, so its awaiter is not left waiting.
  for (auto& entry : std::exchange(_entries, {})) {
    entry->open = false;
    entry->result.setValue(OverlayResult{});
  }
}

OverlayHost* OverlayHost::of(QWidget& view) { return view.window()->findChild<OverlayHost*>(); }

QWidget* OverlayHost::topView() const {
  return _entries.empty() ? nullptr : _entries.back()->view.data();
}

QCoro::Task<OverlayResult> OverlayHost::show(Builder builder, OverlayOptions options) {
  auto entry = std::make_shared<Entry>(_scheduler);
  entry->options = std::move(options);
  // Read before the builder runs, so that _close can return the focus to where it was.
  entry->focusBefore = QApplication::focusWidget();
  // The scrim's callback holds the entry weakly; a strong pointer would keep the entry alive as
  // long as the scrim.
  std::weak_ptr<Entry> weak = entry;
  entry->scrim = new Scrim(
      [this, weak] {
        auto e = weak.lock();
        if (e && e->options.barrierDismissible) _dismiss(e);
      },
      this);
  QWidget* view = builder(Handle(QPointer<OverlayHost>(this), weak));
  if (!view) view = new QWidget;
  // Reparenting hides the view, so it needs its own show call below. The filter lets the layer
  // hear the view's layout requests.
  view->setParent(this);
  view->installEventFilter(this);
  entry->view = view;
  _entries.push_back(entry);
  if (!_watchingFocus) {
    qApp->installEventFilter(this);
    _watchingFocus = true;
  }
  // Without arguments this is QWidget's show, for the layer itself.
  show();
  raise();
  _arrange();
  entry->scrim->show();
  view->show();
  _focusInto(*entry);

  auto holder = entry;  // the result outlives the layer
  // Nothing after this wait touches the host, which may be gone by then.
  OverlayResult result = co_await holder->result.wait();
  co_return result;
}

void OverlayHost::_close(const std::shared_ptr<Entry>& entry, OverlayResult result) {
  // The first close wins; a later one is ignored along with its result.
  if (!entry->open) return;
  entry->open = false;
  // Taken before the erase. Only closing the top overlay moves the focus; closing a lower one
  // leaves it where it is.
  const bool wasTop = !_entries.empty() && _entries.back() == entry;
  std::erase(_entries, entry);
  for (QWidget* w : {static_cast<QWidget*>(entry->scrim.data()), entry->view.data()}) {
    if (!w) continue;
    w->hide();
    // Deletion is deferred because the close may come from a handler of this very view or scrim.
    w->deleteLater();
  }
  if (_entries.empty()) {
    hide();
    if (_watchingFocus) {
      qApp->removeEventFilter(this);
      _watchingFocus = false;
    }
  }
  if (wasTop) {
    if (!_entries.empty()) {
      _focusInto(*_entries.back());
    } else if (entry->focusBefore) {
      entry->focusBefore->setFocus(Qt::OtherFocusReason);
    }
  }
  entry->result.setValue(std::move(result));
}

void OverlayHost::_dismiss(const std::shared_ptr<Entry>& entry) {
  // With no mayClose set, the close goes ahead.
  if (entry->options.mayClose && !entry->options.mayClose()) return;
  _close(entry, {});
}

void OverlayHost::closeTopmost() {
  // Closes without asking mayClose, unlike maybeCloseTopmost.
  if (!_entries.empty()) _close(_entries.back(), {});
}

void OverlayHost::maybeCloseTopmost() {
  if (!_entries.empty()) _dismiss(_entries.back());
}

void OverlayHost::_followRouter() {
  if (!_router) return;
  _pages = _router->listen([this](const RouterView& view) {
    // An overlay of a page that left the stack goes with it.
    std::vector<std::shared_ptr<Entry>> gone;
    // Collected first and closed afterwards, because _close erases from the list being walked.
    for (const auto& entry : _entries) {
      const auto& page = entry->options.page;
      if (!page) continue;
      const bool placed = std::any_of(view.stack.begin(), view.stack.end(),
                                      [&](const RouterPage& p) { return p.key == *page; });
      if (!placed) gone.push_back(entry);
    }
    for (const auto& entry : gone) _close(entry, {});
  });
}

void OverlayHost::_arrange() {
  if (QWidget* parent = parentWidget()) setGeometry(parent->rect());
  const QRect area = rect();
  for (const auto& entry : _entries) {
    if (entry->scrim) entry->scrim->setGeometry(area);
    QWidget* view = entry->view;
    if (!view) continue;
    const bool dialog = entry->options.kind == OverlayKind::dialog;
    const QRect room =
        dialog ? area.adjusted(kDialogInset, kDialogInset, -kDialogInset, -kDialogInset) : area;
    // The view's own size within its limits, then within the room.
    int w = dialog ? view->sizeHint().width() : view->maximumWidth();
    // The room has the last word, even over the minimum size. In a layer 360 px wide a dialog's
    // room is 312, so a hint of 400 becomes 312, placed at x = 24; a sheet with no maximum width
    // set takes the full 360.
    w = std::min(std::clamp(w, view->minimumWidth(), view->maximumWidth()), room.width());
    int h = view->hasHeightForWidth() ? view->heightForWidth(w) : view->sizeHint().height();
    h = std::min(std::clamp(h, view->minimumHeight(), view->maximumHeight()), room.height());
    const int y = dialog ? (area.height() - h) / 2 : area.height() - h;
    view->setGeometry(QRect((area.width() - w) / 2, y, w, h));
    // Raised in list order, scrim before view, so the newest pair ends on top and its scrim covers
    // the older overlays.
    if (entry->scrim) entry->scrim->raise();
    view->raise();
  }
}

std::vector<QWidget*> OverlayHost::_focusables(QWidget& view) const {
  std::vector<QWidget*> found;
  // The focus chain is a ring through the whole window, so the walk ends on coming back to the
  // view and skips widgets outside it.
  for (QWidget* w = view.nextInFocusChain(); w && w != &view; w = w->nextInFocusChain()) {
    if (!view.isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&view) && w->isEnabled()) {
      found.push_back(w);
    }
  }
  // In reading order, whatever order the views were made in (a content view given to a dialog
  // is made before the dialog's buttons).
  std::stable_sort(found.begin(), found.end(), [&view](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(&view, QPoint(0, 0));
    const QPoint pb = b->mapTo(&view, QPoint(0, 0));
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return found;
}

void OverlayHost::_focusInto(Entry& entry) {
  QWidget* view = entry.view;
  if (!view) return;
  const auto focusables = _focusables(*view);
  if (!focusables.empty()) {
    focusables.front()->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Nothing inside takes focus: the view itself does, so its keys (Escape) come here.
  if (view->focusPolicy() == Qt::NoFocus) view->setFocusPolicy(Qt::ClickFocus);
  view->setFocus(Qt::OtherFocusReason);
}

bool OverlayHost::focusNextPrevChild(bool next) {
  QWidget* view = topView();
  if (!view) return QWidget::focusNextPrevChild(next);
  const auto focusables = _focusables(*view);
  // Reports the Tab as handled, so the focus cannot leave an overlay that has nothing to focus.
  if (focusables.empty()) return true;
  const auto at = std::find(focusables.begin(), focusables.end(), QApplication::focusWidget());
  std::size_t index = 0;
  if (at != focusables.end()) {
    const auto current = static_cast<std::size_t>(at - focusables.begin());
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: of
    // three, going back from 0 gives (0 + 3 - 1) % 3 = 2.
    index = next ? (current + 1) % focusables.size()
                 : (current + focusables.size() - 1) % focusables.size();
  } else if (!next) {
    index = focusables.size() - 1;
  }
  focusables[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void OverlayHost::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !_entries.empty()) {
    maybeCloseTopmost();
    // Accepted even when mayClose refuses, so the Escape goes no further.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    _arrange();
    return false;
  }
  if (event->type() == QEvent::LayoutRequest && watched != parentWidget()) {
    // The application filter sees requests from other widgets too, so only those of an overlay's
    // own view lead to a new layout.
    for (const auto& entry : _entries) {
      if (entry->view == watched) _arrange();
    }
    return false;
  }
  if (event->type() == QEvent::FocusIn && !_entries.empty()) {
    // Focus that strays below the top overlay is brought back into it.
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* view = topView();
    if (widget && view && widget->window() == window() && widget != view &&
        !view->isAncestorOf(widget)) {
      QPointer<QWidget> target = view;
      // Queued so that the current focus change finishes first. By then the overlay may have
      // closed or another may cover it, hence the second check of the target.
      QMetaObject::invokeMethod(
          this,
          [this, target] {
            if (target && !_entries.empty() && _entries.back()->view == target) {
              _focusInto(*_entries.back());
            }
          },
          Qt::QueuedConnection);
    }
  }
  return false;
}

}  // namespace qox::app
