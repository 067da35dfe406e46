#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "app/container/state.h"
#include "app/startup/startup_phase.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/runtime/time.h"

class QGraphicsOpacityEffect;

namespace qox::app {

class AnimationController;
class AppContainer;
class QoxWordmark;
class StartupScene;

// The easing of the docking ball: t × t × (3 − 2t).
struct Smoothstep {
  static double transform(double t);
};

// The screen of "/loading": start-up progress as a ring with a percentage and a ball riding
// the ring. The percentage climbs with a floor of 1.2 s and jumps ahead as start-up passes its
// phases, but shows 100 % only once both the floor has run and start-up is ready. Then the
// ball docks in the ring's centre (650 ms), holds (250 ms), the content fades out (320 ms) and
// onDone is called, once. Without motion the ball stands in the centre at once, the
// percentage stays, and the content goes at once.
//
// The content, a column at most 390 px wide at the top centre of the window (compact, with
// smaller paddings, in a window at most 360 px wide), holds the wordmark, scaled down when the
// column is too narrow for it, and the scene, whose side is the column's inner width but at
// most 300 px. Everything runs on the container's scheduler and stops with the screen.
class LoadingScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr core::Duration kFloor = std::chrono::milliseconds(1200);
  static constexpr core::Duration kDock = std::chrono::milliseconds(650);
  static constexpr core::Duration kHold = std::chrono::milliseconds(250);
  static constexpr core::Duration kFade = std::chrono::milliseconds(320);
  static constexpr int kMaxWidth = 390;
  static constexpr int kCompactWindow = 360;
  static constexpr double kWordmarkHeight = 86;
  static constexpr double kMaxScene = 300;
  // The highest progress before start-up is ready and the floor has run.
  static constexpr double kHeldProgress = 0.99;

  LoadingScreen(AppContainer& ref, std::function<void()> onDone, QWidget* parent = nullptr);
  ~LoadingScreen() override;

  // The progress for the floor's value and the start-up phase.
  static double progressFor(double floor, StartupPhase phase);
  // The whole percent shown for a progress (rounded down).
  static int percentFor(double progress);
  // The percentage's opacity at the dock progress: gone after the first quarter of the docking
  // with motion, always there without.
  static double percentOpacityFor(double dock, bool motion);

  bool docking() const { return _docking; }
  bool fading() const { return _fading; }
  bool motion() const { return _motion; }
  bool compact() const;
  double progress() const;
  int percent() const;
  double floorValue() const;
  double dockValue() const;
  // The content's opacity now: 1 until fading, then down to 0.
  double contentOpacity() const;
  QWidget* content() const { return _content; }
  QoxWordmark* wordmark() const { return _wordmark; }
  StartupScene* scene() const { return _scene; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild();
  void _tryDock();
  void _onDock(double value);
  void _startFading();
  void _finish();
  void _fit();

  AppContainer& _ref;
  core::Scheduler& _scheduler;
  std::function<void()> _onDone;
  // The floor runs whatever the motion rule says: it is the least time the screen shows.
  State<bool> _floorRuns{true};
  std::unique_ptr<AnimationController> _floor;
  std::unique_ptr<AnimationController> _dock;
  std::unique_ptr<AnimationController> _fade;
  core::Timer _holdTimer;
  core::Timer _fadeTimer;
  bool _docking = false;
  bool _fading = false;
  bool _motion = true;
  bool _holdScheduled = false;
  bool _done = false;
  QWidget* _content;
  QGraphicsOpacityEffect* _opacity;
  QoxWordmark* _wordmark;
  StartupScene* _scene;
  core::Subscription _floorTicks;
  core::Subscription _dockTicks;
  core::Subscription _fadeTicks;
  core::Subscription _startup;
  core::Subscription _motionChanges;
};

}  // namespace qox::app
