#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/features/entry/entry_choreography.h"
#include "app/features/entry/frame_clock.h"
#include "app/theme/animation_controller.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;
class EntryNotifier;

// The home page's wrapper that carries the entry's fall: when the page is built while the entry
// is growing with the key screen's ball recorded, it drops a copy of that ball into the home
// ball (found under entryHomeBallKey), bouncing twice, and then lets the home screen reveal
// itself (dropping to revealing). Otherwise it is a plain wrapper of its child.
//
// It acts once: after its first frame it measures the home ball, trying once per frame at most
// kMeasureTries times. During the fall it measures the home ball again on every tick, so the
// ball follows a home layout that still moves. When the drop cannot start (the home ball is
// never measured, or no key ball was recorded) the entry is cancelled, so the home screen shows
// instead of waiting for a reveal that never comes. The moving ball takes no input: presses go
// to the child.
class EntryDropLayer : public QWidget {
  Q_OBJECT

 public:
  static constexpr core::Duration kDrop = std::chrono::seconds(2);
  static constexpr int kMeasureTries = 6;

  // Takes ownership of the child, which fills the layer. Without a frame clock the layer uses
  // the app's (paints on the container's scheduler).
  EntryDropLayer(AppContainer& ref, QWidget* child, std::shared_ptr<FrameClock> frames = {},
                 QWidget* parent = nullptr);
  ~EntryDropLayer() override;

  QWidget* child() const { return _child; }
  // The transparent view above the child that draws the moving ball.
  QWidget* ballView() const { return _ballView; }
  const AnimationController& drop() const { return *_drop; }

  // The entry generation the layer measured for (-1 before), the key ball and the home ball in
  // the layer's coordinates, and the failed measurements so far.
  std::int64_t generationSeen() const { return _generationSeen; }
  const std::optional<QRectF>& startRect() const { return _startRect; }
  const std::optional<QRectF>& endRect() const { return _endRect; }
  int measureRetries() const { return _retries; }

  // The moving ball's box now, in the layer's coordinates: none while it is not drawn.
  std::optional<QRectF> ballBox() const;
  // The box of the ball at progress t between start and end boxes (before the squash).
  static QRectF ballBoxAt(const QRectF& start, const QRectF& end, double t);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _start();
  void _giveUp();
  void _settle();
  void _onTick();
  std::optional<QRectF> _toLayer(const std::optional<QRectF>& windowRect) const;
  std::optional<QRectF> _measureHome() const;

  AppContainer& _ref;
  EntryNotifier& _entry;
  std::shared_ptr<FrameClock> _frames;
  QWidget* _child;
  QWidget* _ballView;
  std::unique_ptr<AnimationController> _drop;
  std::int64_t _generationSeen = -1;
  // The generation of the entry the first try found; a give-up cancels only that entry.
  std::optional<std::int64_t> _firstGeneration;
  std::optional<QRectF> _startRect;
  std::optional<QRectF> _endRect;
  int _retries = 0;
  core::Subscription _nextFrame;
  core::Subscription _entryWatch;
  core::Subscription _ticks;
  core::Subscription _completed;
};

}  // namespace qox::app
