#pragma once

#include <QPointer>
#include <QWidget>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/views/route_closer.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class Router;
class Scrim;

// What an overlay closes with; empty when it closed without one (Escape, the scrim, its page
// leaving).
using OverlayResult = std::any;

enum class OverlayKind {
  dialog,  // centred, at most its own width, 24 px from the edges
  sheet,   // along the bottom edge, at most its own maximum width, centred
};

struct OverlayOptions {
  OverlayKind kind = OverlayKind::dialog;
  // The router page the overlay belongs to: when that page leaves the stack the overlay closes
  // with no result.
  std::optional<std::uint64_t> page;
  // A tap on the scrim closes the overlay with no result.
  bool barrierDismissible = true;
  // Asked before a close without a result that the user asks for (Escape, the scrim, a tap
  // beside a sheet's panel); false keeps the overlay open.
  std::function<bool()> mayClose;
};

// The shell's one layer of dialogs and sheets, above the route presenter: show(builder) puts
// the builder's view over a scrim that takes all input below it and completes with the result
// the view closes with. The top overlay keeps the keyboard focus inside it (Tab cycles within;
// focus that strays below is brought back); Escape closes it with no result; the focus returns
// to where it was when it closes. Overlays stack, the newest on top. The layer covers its
// parent and is hidden while nothing is shown. Never a nested event loop: callers co_await the
// result and then act only while their view is still shown. Runs on the UI thread; results
// reach their awaiters through the scheduler.
class OverlayHost : public QWidget, public RouteCloser {
  Q_OBJECT

  struct Entry;

 public:
  // The overlay's own end: the view closes it with a result. Harmless once the overlay has
  // closed.
  class Handle {
   public:
    void close(OverlayResult result = {}) const;
    bool isOpen() const;

   private:
    friend class OverlayHost;
    Handle(QPointer<OverlayHost> host, std::weak_ptr<Entry> entry)
        : _host(std::move(host)), _entry(std::move(entry)) {}
    QPointer<OverlayHost> _host;
    std::weak_ptr<Entry> _entry;
  };
  using Builder = std::function<QWidget*(const Handle& handle)>;

  static constexpr int kDialogInset = 24;

  // With a router, overlays tied to a page close when it leaves. The router, when given, must
  // outlive the layer.
  OverlayHost(core::Scheduler& scheduler, Router* router, QWidget* parent);
  ~OverlayHost() override;

  // Shows the view at once and completes once it has closed.
  QCoro::Task<OverlayResult> show(Builder builder, OverlayOptions options = {});
  using QWidget::show;

  std::size_t count() const { return _entries.size(); }
  // The view of the top overlay; null when none is shown.
  QWidget* topView() const;
  // The layer of the view's window: the first one found under its top-level widget.
  static OverlayHost* of(QWidget& view);

  void closeTopmost() override;
  void maybeCloseTopmost() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void _close(const std::shared_ptr<Entry>& entry, OverlayResult result);
  void _dismiss(const std::shared_ptr<Entry>& entry);
  void _arrange();
  void _focusInto(Entry& entry);
  std::vector<QWidget*> _focusables(QWidget& view) const;
  void _followRouter();

  core::Scheduler& _scheduler;
  Router* _router;
  std::vector<std::shared_ptr<Entry>> _entries;
  core::Subscription _pages;
  bool _watchingFocus = false;
};

}  // namespace qox::app
