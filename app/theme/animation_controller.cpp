/*
 * Drives one value by recomputing it from the clock on each frame, so late or missed frames cost
 * smoothness but not accuracy. `animateTo` and `repeat` set the mode, the starting value and the
 * start time; `_startFrames` then picks a periodic timer or a chain of one-shot timers, and
 * `_frame` turns elapsed time into the value. The mode says what is under way, while the timer
 * says only whether frames come now: off screen the mode stays and the timer goes. `_finish` is
 * the one place that raises the end counts.
 */
#include "app/theme/animation_controller.h"

#include <QObject>
#include <QPointF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qox::app {

QEasingCurve cubicBezier(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

QEasingCurve easeOutCubic() { return cubicBezier(0.215, 0.61, 0.355, 1); }

QEasingCurve easeInCubic() { return cubicBezier(0.55, 0.055, 0.675, 0.19); }

AnimationController::AnimationController(core::Scheduler& scheduler, core::Duration duration,
                                         const State<bool>& motionOn, QWidget* ticker)
    : _scheduler(scheduler), _duration(duration), _motionOn(motionOn), _ticker(ticker) {
  if (ticker) {
    _hasTicker = true;
    _watch = std::make_unique<OnScreenWatch>(*ticker, [this](bool on) { _tickerShown(on); });
    // The watch is the connection's context object, so the connection ends with the controller and
    // cannot call into a destroyed one.
    QObject::connect(ticker, &QObject::destroyed, _watch.get(), [this] { stop(); });
  }
  _motion = _motionOn.listen([this](bool on) { _onMotion(on); });
}

// Both are cancelled by hand because members die in reverse order: the end counters would go
// before the timer and the subscription whose callbacks write to them.
AnimationController::~AnimationController() {
  _motion.cancel();
  _frames.cancel();
}

void AnimationController::forward() { animateTo(1); }

void AnimationController::reverse() { animateTo(0); }

void AnimationController::animateTo(double target) {
  target = std::clamp(target, 0.0, 1.0);
  _repeatWanted = false;
  _frames.cancel();
  // The direction is announced even when the move ends at once, so status listeners see it before
  // the final status. Equal values count as forward: `reverse()` at 0 passes through forward
  // before `_finish` sets dismissed.
  _status.set(target >= value() ? AnimationStatus::forward : AnimationStatus::reverse);
  if (!_motionOn.get() || target == value() || _duration <= core::Duration::zero()) {
    _mode = Mode::idle;
    _finish(target);
    return;
  }
  _run(target);
}

void AnimationController::_run(double target) {
  _mode = Mode::run;
  _from = value();
  _target = target;
  _start = _scheduler.monotonicNow();
  // The share keeps the speed constant whatever the distance: from 0.25 to 1 with a duration of
  // 200 ms, the run takes 0.75 * 200 = 150 ms.
  const double share = std::abs(_target - _from);
  _runTime = std::chrono::duration_cast<core::Duration>(_duration * share);
  _startFrames();
}

void AnimationController::repeat(bool reverse, std::optional<core::Duration> period) {
  _frames.cancel();
  // Recorded before the motion check, so that `_onMotion` can start a loop that was asked for
  // while motion was off.
  _repeatWanted = true;
  _repeatReverse = reverse;
  _period = period.value_or(_duration);
  if (!_motionOn.get() || _period <= core::Duration::zero()) {
    _mode = Mode::idle;
    return;
  }
  _mode = Mode::loop;
  _status.set(AnimationStatus::forward);
  // The loop starts in phase with the present value, so there is no jump back to 0.
  _from = value();
  _start = _scheduler.monotonicNow();
  _startFrames();
}

void AnimationController::stop() {
  _repeatWanted = false;
  _mode = Mode::idle;
  _frames.cancel();
}

void AnimationController::setValue(double value) {
  // The timer must stop first, or the next frame would overwrite the value set here.
  stop();
  value = std::clamp(value, 0.0, 1.0);
  _value.set(value);
  if (value <= 0) {
    _status.set(AnimationStatus::dismissed);
  } else if (value >= 1) {
    _status.set(AnimationStatus::completed);
  } else {
    _status.set(AnimationStatus::forward);
  }
}

void AnimationController::setFrameInterval(core::Duration interval) {
  _frameInterval = std::max(interval, core::Duration{1000});
  // Only the timer is renewed; `_start` and `_from` stay, so the value goes on without a jump.
  if (_frames.active()) _startFrames();
}

void AnimationController::setFrameStops(std::vector<double> stops) {
  // A loop's value wraps before it reaches 1, so a stop at 1 becomes 0 and negative ones rise to
  // 0: {1, 0.5, -0.2} ends as {0, 0.5}. `_nextStop` searches the list by bisection and needs it
  // sorted.
  for (double& stop : stops) stop = std::clamp(stop, 0.0, 1.0) >= 1 ? 0 : std::max(stop, 0.0);
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  _stops = std::move(stops);
  if (_frames.active()) _startFrames();
}

bool AnimationController::_canTick() const {
  // `_hasTicker` tells a controller that never had a widget, which may always tick, from one whose
  // widget is gone, which may not.
  if (!_hasTicker) return true;
  return _ticker && _watch->onScreen();
}

void AnimationController::_startFrames() {
  _frames.cancel();
  if (_mode == Mode::idle || !_canTick()) return;
  if (_mode == Mode::loop && !_repeatReverse && !_stops.empty()) {
    _nextStop();
    return;
  }
  _frames = _scheduler.periodic(_frameInterval, [this] { _frame(); });
}

void AnimationController::_nextStop() {
  const double period = static_cast<double>(_period.count());
  const double cycles =
      _from + static_cast<double>((_scheduler.monotonicNow() - _start).count()) / period;
  const double whole = std::floor(cycles);
  // A frame lands on its stop or a hair past it (timers never fire early); the next stop is
  // the first one beyond that hair.
  constexpr double kHair = 1e-6;
  const auto next = std::upper_bound(_stops.begin(), _stops.end(), cycles - whole + kHair);
  // Past the last stop, the first one of the next cycle is due. With stops {0, 0.5}, a period of
  // 1000 and 500 elapsed from 0, cycles is 0.5, no stop lies beyond it, the target is 1 and the
  // delay 500.
  const double target = next != _stops.end() ? whole + *next : whole + 1 + _stops.front();
  const auto delay = core::Duration(
      static_cast<core::Duration::rep>(std::max(1.0, std::ceil((target - cycles) * period))));
  _frames = _scheduler.singleShot(delay, [this] {
    _frame();
    // Unless a listener of the frame stopped, restarted or hid the loop meanwhile.
    if (_mode == Mode::loop && !_frames.active() && _canTick()) _nextStop();
  });
}

void AnimationController::_frame() {
  const core::Duration elapsed = _scheduler.monotonicNow() - _start;
  if (_mode == Mode::run) {
    if (elapsed >= _runTime) {
      // Timer and mode are cleared before `_finish` calls any listener, so a listener finds
      // `isAnimating()` false. A zero `_runTime` also ends here and never reaches the division
      // below.
      _frames.cancel();
      _mode = Mode::idle;
      _finish(_target);
      return;
    }
    const double progress =
        static_cast<double>(elapsed.count()) / static_cast<double>(_runTime.count());
    _value.set(_from + (_target - _from) * progress);
    return;
  }
  if (_mode == Mode::loop) {
    const double cycles =
        _from + static_cast<double>(elapsed.count()) / static_cast<double>(_period.count());
    if (!_repeatReverse) {
      _value.set(cycles - std::floor(cycles));
      return;
    }
    // There and back: even half-cycles go up, odd ones come down.
    const double whole = std::floor(cycles);
    // With `_from` 0.25 and one full period elapsed, cycles is 1.25: the whole part 1 is odd, so
    // the value is coming down and stands at 1 - 0.25 = 0.75.
    const double part = cycles - whole;
    const bool down = static_cast<long long>(whole) % 2 == 1;
    _status.set(down ? AnimationStatus::reverse : AnimationStatus::forward);
    _value.set(down ? 1 - part : part);
  }
}

void AnimationController::_finish(double target) {
  _value.set(target);
  if (target >= 1) {
    _status.set(AnimationStatus::completed);
    // A growing count differs from the last one each time, so listeners hear every end even though
    // equal values are not announced. A target between 0 and 1 raises neither count and keeps the
    // running status.
    _completions.set(_completions.get() + 1);
  } else if (target <= 0) {
    _status.set(AnimationStatus::dismissed);
    _dismissals.set(_dismissals.get() + 1);
  }
}

void AnimationController::_onMotion(bool on) {
  if (!on) {
    if (_mode == Mode::run) {
      _frames.cancel();
      _mode = Mode::idle;
      _finish(_target);
    } else if (_mode == Mode::loop) {
      _frames.cancel();
      // `_repeatWanted` stays set here, unlike in `stop()`, and that is what lets the loop resume
      // below.
      _mode = Mode::idle;
    }
    return;
  }
  if (_repeatWanted && _mode == Mode::idle) repeat(_repeatReverse, _period);
}

void AnimationController::_tickerShown(bool shown) {
  if (!shown) {
    _frames.cancel();
    return;
  }
  if (_mode == Mode::idle || _frames.active()) return;
  if (_mode == Mode::loop) {
    // A loop goes on from where it was left, as if no time had passed.
    const bool down = _repeatReverse && _status.get() == AnimationStatus::reverse;
    // On the way down the phase lies in the odd half-cycle: a value of 0.75 gives 1.25, which
    // `_frame` reads back as 1 - 0.25 = 0.75, still falling. A run keeps its old `_start`, so its
    // next frame counts the hidden time.
    _from = down ? 2 - value() : value();
    _start = _scheduler.monotonicNow();
  }
  _startFrames();
}

}  // namespace qox::app
