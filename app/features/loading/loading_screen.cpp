/*
 * Turns two inputs, the floor animation and the start-up phase, into the fields of the scene, and
 * then runs the closing steps. The listeners all go through _rebuild(), which works out the fields
 * afresh from current state, so it may run at any time and any number of times. Control moves one
 * way: _tryDock() starts the dock, _onDock() waits out the hold, _startFading() fades, and
 * _finish() reports. The flags _docking, _holdScheduled and _done are never cleared, which keeps
 * each step from running twice.
 */
#include "app/features/loading/loading_screen.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/container/app_container.h"
#include "app/features/loading/startup_scene.h"
#include "app/l10n/app_localizations.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/theme/animation_controller.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_wordmark.h"

namespace qox::app {

namespace {

// The column's paddings and the gap between the wordmark and the scene.
struct LoadingInsets {
  int side;
  int top;
  int gap;
};

// In the full 390 px column the regular side padding leaves 390 - 2 × 24 = 342 px, more than the
// scene's limit of 300.
constexpr LoadingInsets kLoadingRegular{24, 56, 36};
constexpr LoadingInsets kLoadingCompact{16, 32, 24};

}  // namespace

double Smoothstep::transform(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The phase's enum value counts in quarters, so the enum's order matters. With floor 0.3 and a
// phase of value 2 the result is max(0.3, 0.5) = 0.5; with the floor at 1 and start-up not ready
// it is held at 0.99.
double LoadingScreen::progressFor(double floor, StartupPhase phase) {
  if (floor >= 1 && phase == StartupPhase::ready) return 1;
  const double phaseShare = static_cast<double>(static_cast<int>(phase)) / 4;
  return std::min(std::max(floor, phaseShare), kHeldProgress);
}

int LoadingScreen::percentFor(double progress) {
  // The small addend makes up for binary rounding: 0.29 × 100 comes out just below 29 and would
  // otherwise show as 28.
  return static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100 + 1e-9));
}

double LoadingScreen::percentOpacityFor(double dock, bool motion) {
  if (!motion) return 1;
  return std::clamp(1 - 4 * dock, 0.0, 1.0);
}

// The controllers are built from _scheduler and _floorRuns, so both must stay declared before them
// in the class.
LoadingScreen::LoadingScreen(AppContainer& ref, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _scheduler(ref.scheduler()),
      _onDone(std::move(onDone)),
      _floor(std::make_unique<AnimationController>(_scheduler, kFloor, _floorRuns, this)),
      _dock(std::make_unique<AnimationController>(_scheduler, kDock, motionOn(ref), this)),
      _fade(std::make_unique<AnimationController>(_scheduler, kFade, motionOn(ref), this)),
      _motion(motionOn(ref).get()) {
  setObjectName(QStringLiteral("page-loading"));
  setAutoFillBackground(true);

  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("loading-content"));
  _opacity = new QGraphicsOpacityEffect(_content);
  _opacity->setOpacity(1);
  _opacity->setEnabled(false);
  _content->setGraphicsEffect(_opacity);
  _wordmark = new QoxWordmark(kWordmarkHeight, qoxTheme().colorScheme.onSurface, _content);
  _wordmark->setObjectName(QStringLiteral("loading-wordmark"));
  _scene = new StartupScene(_content);

  // Either the floor or start-up may be the last to complete, so both listeners try to dock.
  _floorTicks = _floor->listen([this](double) {
    _rebuild();
    _tryDock();
  });
  _dockTicks = _dock->listen([this](double value) { _onDock(value); });
  _fadeTicks = _fade->listen([this](double) { _rebuild(); });
  _startup = startupProvider(_ref).state().listen([this](const StartupState&) {
    _rebuild();
    _tryDock();
  });
  _motionChanges = motionOn(ref).listen([this](bool) { _rebuild(); });

  // _fit() writes only the scene's size and _rebuild() only the other fields; each starts from the
  // current fields so as not to undo the other.
  _fit();
  _rebuild();
  // Opening starts the floor.
  _floor->forward();
}

// The callbacks capture this, so timers and subscriptions are cancelled first; anything reported
// while the controllers stop then finds no listener.
LoadingScreen::~LoadingScreen() {
  _holdTimer.cancel();
  _fadeTimer.cancel();
  _motionChanges.cancel();
  _startup.cancel();
  _fadeTicks.cancel();
  _dockTicks.cancel();
  _floorTicks.cancel();
  _floor->stop();
  _dock->stop();
  _fade->stop();
}

bool LoadingScreen::compact() const { return width() <= kCompactWindow; }

double LoadingScreen::floorValue() const { return _floor->value(); }

double LoadingScreen::dockValue() const { return _dock->value(); }

double LoadingScreen::progress() const {
  return progressFor(_floor->value(), startupProvider(_ref).phase());
}

int LoadingScreen::percent() const { return percentFor(progress()); }

double LoadingScreen::contentOpacity() const { return _fading ? 1 - _fade->value() : 1; }

void LoadingScreen::_rebuild() {
  _motion = motionOn(_ref).get();
  const double p = progress();
  // The eased value drives both the ball and the percentage: a raw dock of 0.25 becomes 0.15625,
  // which leaves the percentage at opacity 0.375.
  const double d = Smoothstep::transform(_dock->value());
  StartupSceneFields fields = _scene->fields();
  fields.progress = p;
  fields.percent = percentFor(p);
  fields.percentOpacity = percentOpacityFor(d, _motion);
  fields.motion = _motion;
  fields.docking = _docking;
  fields.dock = d;
  fields.label = localizationsOf(*this).pick("Loading application", "Загрузка приложения");
  _scene->setFields(std::move(fields));

  const double opacity = contentOpacity();
  // The effect costs a render pass of the whole content: it is on only while it shows.
  _opacity->setEnabled(opacity < 1);
  _opacity->setOpacity(opacity);
}

void LoadingScreen::_tryDock() {
  if (_docking) return;
  if (_floor->value() < 1 || startupProvider(_ref).phase() != StartupPhase::ready) return;
  // Set before the dock moves, because the dock's listener rebuilds the scene from this flag. The
  // rebuild also refreshes _motion for the choice below.
  _docking = true;
  _rebuild();
  if (_motion) {
    _dock->forward();
  } else {
    // There is no animation to wait for here; the step to the hold still goes through the dock's
    // listener, _onDock().
    _dock->setValue(1);
  }
}

void LoadingScreen::_onDock(double value) {
  _rebuild();
  // The value 1 may be reported more than once, and a second timer must not replace the first.
  if (value < 1 || _holdScheduled) return;
  _holdScheduled = true;
  _holdTimer = _scheduler.singleShot(kHold, [this] { _startFading(); });
}

void LoadingScreen::_startFading() {
  _fading = true;
  if (_motion) {
    _fade->forward();
    _rebuild();
    // The end is timed by the scheduler with the same duration as the fade, not read from the
    // fade's last value.
    _fadeTimer = _scheduler.singleShot(kFade, [this] { _finish(); });
    return;
  }
  _fade->setValue(1);
  _rebuild();
  // Must stay the last statement, since the callback may delete this screen.
  _finish();
}

void LoadingScreen::_finish() {
  if (_done) return;
  _done = true;
  // The callback may take the screen away: nothing of it is touched after the call.
  const std::function<void()> done = _onDone;
  // The local copy is called because deleting the screen destroys _onDone, which must not happen
  // to a function that is still running.
  if (done) done();
}

// Lays out by hand, without a Qt layout. A window 800 px wide gets a 390 px column at x = 205 and
// a 300 px scene; one 300 px wide is compact, with an inner width and scene of 300 - 32 = 268.
void LoadingScreen::_fit() {
  const LoadingInsets insets = compact() ? kLoadingCompact : kLoadingRegular;
  const int columnWidth = std::min(width(), kMaxWidth);
  _content->setGeometry((width() - columnWidth) / 2, 0, columnWidth, height());
  const double inner = std::max(0, columnWidth - 2 * insets.side);

  const QSizeF box = QoxWordmark::boxSize(kWordmarkHeight);
  const double scale = box.width() > inner ? inner / box.width() : 1.0;
  const QSize mark(static_cast<int>(std::floor(box.width() * scale)),
                   static_cast<int>(std::ceil(box.height() * scale)));
  _wordmark->setMinimumSize(0, 0);
  _wordmark->setFixedSize(mark);
  _wordmark->move((columnWidth - mark.width()) / 2, insets.top);

  StartupSceneFields fields = _scene->fields();
  fields.size = std::min(inner, kMaxScene);
  _scene->setFields(std::move(fields));
  // Relies on setFields() having resized the scene already, so that width() is the new one.
  _scene->move((columnWidth - _scene->width()) / 2, insets.top + mark.height() + insets.gap);
}

void LoadingScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fit();
}

void LoadingScreen::changeEvent(QEvent* event) {
  // The label is picked by language inside _rebuild(), so a rebuild is enough to translate it.
  if (event->type() == QEvent::LocaleChange) _rebuild();
  QWidget::changeEvent(event);
}

}  // namespace qox::app
