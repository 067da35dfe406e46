#pragma once

#include <QColor>
#include <QRectF>

#include <memory>

#include "app/container/state.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

class QPainter;
class QWidget;

namespace qox::app {

class AnimationController;

// A small circular progress indicator drawn inside another view (a busy button): a three-quarter
// ring that turns once a second while running and motion is on, and stands still otherwise.
// The owner is repainted on every turn and must outlive the indicator.
class BusyIndicator {
 public:
  BusyIndicator(core::Scheduler& scheduler, const State<bool>& motionOn, QWidget& owner);
  ~BusyIndicator();
  BusyIndicator(const BusyIndicator&) = delete;
  BusyIndicator& operator=(const BusyIndicator&) = delete;

  void setRunning(bool running);
  bool running() const { return _running; }
  // The ring's start angle now, in degrees clockwise from the top.
  double angle() const;

  void paint(QPainter& painter, const QRectF& box, const QColor& color) const;

 private:
  QWidget& _owner;
  std::unique_ptr<AnimationController> _turn;
  core::Subscription _frames;
  bool _running = false;
};

}  // namespace qox::app
