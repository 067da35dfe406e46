#pragma once

#include <QEasingCurve>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/container/state.h"
#include "app/theme/on_screen_watch.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

class QWidget;

namespace qox::app {

// A CSS cubic-bezier(x1, y1, x2, y2) timing curve.
QEasingCurve cubicBezier(double x1, double y1, double x2, double y2);
QEasingCurve easeOutCubic();  // cubic-bezier(0.215, 0.61, 0.355, 1)
QEasingCurve easeInCubic();   // cubic-bezier(0.55, 0.055, 0.675, 0.19)

enum class AnimationStatus {
  dismissed,  // at rest at 0, or stopped on the way there
  forward,    // running towards 1, or stopped on the way there
  reverse,    // running towards 0
  completed,  // at rest at 1
};

// A value that runs from 0 to 1 (and back) on the scheduler's monotonic clock: every view's
// animations run on it, so tests play them in virtual time. While it runs and its widget is on
// screen (shown, in a window neither minimised nor unexposed), a frame timer (kFrame, or the
// interval the animation's change needs) moves the value. Off screen no timer runs at all; a
// run catches up with the time that passed once the widget is back, a loop goes on from where
// it was left. The widget, when given, must outlive nothing: the controller stops when the
// widget goes.
//
// The motion rule is followed throughout: while motion is off, forward and reverse set their
// end value at once and their end callbacks still follow, and repeat shows nothing (the value
// stays). When motion turns off during a run, the run ends at its end value with its
// callbacks; a wished-for repeat resumes when motion comes back.
//
// End callbacks (onCompleted, onDismissed) follow only a natural end of forward, reverse or
// animateTo, never stop or setValue.
class AnimationController {
 public:
  static constexpr core::Duration kFrame = std::chrono::milliseconds(16);

  AnimationController(core::Scheduler& scheduler, core::Duration duration,
                      const State<bool>& motionOn, QWidget* ticker = nullptr);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return _value.get(); }
  const State<double>& valueState() const { return _value; }
  AnimationStatus status() const { return _status.get(); }
  const State<AnimationStatus>& statusState() const { return _status; }
  bool isAnimating() const { return _mode != Mode::idle; }
  core::Duration duration() const { return _duration; }
  void setDuration(core::Duration duration) { _duration = duration; }
  // How often a frame moves the value while it runs (kFrame unless set): a slow change, such as
  // a faint opacity over seconds, shows no step at a far lower rate.
  core::Duration frameInterval() const { return _frameInterval; }
  void setFrameInterval(core::Duration interval);
  // In a loop without reverse, a frame comes when the value reaches each of the stops (values
  // in [0, 1); order and duplicates do not matter) and at no other time, instead of every
  // frame interval: a change that the eye takes in steps gets one frame a step, each at the
  // moment it is due. Empty (the default): the frame interval rules.
  void setFrameStops(std::vector<double> stops);
  const std::vector<double>& frameStops() const { return _stops; }

  // Runs to 1 (from where the value stands, in the remaining share of the duration).
  void forward();
  // Runs to 0.
  void reverse();
  // Runs to the target, in the share of the duration that the distance takes.
  void animateTo(double target);
  // Loops from 0 to 1 over the period (the duration by default), or to 1 and back to 0 when
  // reverse is set, until stop(). Shows nothing while motion is off.
  void repeat(bool reverse = false, std::optional<core::Duration> period = {});
  // Stops where the value stands; no end callback follows.
  void stop();
  // Stops and sets the value; no end callback follows.
  void setValue(double value);

  [[nodiscard]] core::Subscription listen(std::function<void(double)> onValue,
                                          bool now = false) const {
    return _value.listen(std::move(onValue), now);
  }
  [[nodiscard]] core::Subscription onCompleted(std::function<void()> callback) const {
    return _completions.listen([callback = std::move(callback)](std::uint64_t) { callback(); });
  }
  [[nodiscard]] core::Subscription onDismissed(std::function<void()> callback) const {
    return _dismissals.listen([callback = std::move(callback)](std::uint64_t) { callback(); });
  }

 private:
  enum class Mode { idle, run, loop };

  void _run(double target);
  void _startFrames();
  // The one-shot timer to the loop's next stop.
  void _nextStop();
  void _frame();
  void _finish(double target);
  void _onMotion(bool on);
  void _tickerShown(bool shown);
  bool _canTick() const;

  core::Scheduler& _scheduler;
  core::Duration _duration;
  const State<bool>& _motionOn;
  core::Duration _frameInterval = kFrame;
  std::vector<double> _stops;
  std::unique_ptr<OnScreenWatch> _watch;
  bool _hasTicker = false;
  QPointer<QWidget> _ticker;

  State<double> _value{0.0};
  State<AnimationStatus> _status{AnimationStatus::dismissed};
  Mode _mode = Mode::idle;
  // The run under way: from where, to where, since when, for how long.
  double _from = 0;
  double _target = 0;
  core::MonoTime _start{};
  core::Duration _runTime{};
  // The repeat asked for; it survives a spell of motion off.
  bool _repeatWanted = false;
  bool _repeatReverse = false;
  core::Duration _period{};
  core::Timer _frames;
  core::Subscription _motion;
  // Counts of natural ends; their listeners are the end callbacks.
  State<std::uint64_t> _completions{0};
  State<std::uint64_t> _dismissals{0};
};

}  // namespace qox::app
