/*
 * Plays the ball's drop over the home screen. After a frame, _start measures both ends, moves the
 * entry to dropping and runs the controller; ticks renew the target and repaint, and completion
 * settles the entry. The ball view holds no picture of the progress: on each paint it asks
 * ballBox, which combines the entry's state, the two rectangles and the controller's value. The
 * generation noted in _start ties these steps together, so another entry is neither drawn nor
 * settled by this drop.
 */
#include "app/features/entry/entry_drop_layer.h"

#include <QPainter>
#include <QResizeEvent>

#include <utility>

#include "app/container/app_container.h"
#include "app/features/entry/entry_ball.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/routing_entries.h"
#include "app/theme/motion.h"
#include "app/views/measured_views.h"

namespace qox::app {

namespace {

// The transparent sheet above the home screen on which the moving ball is drawn.
class EntryDropBallView final : public QWidget {
 public:
  explicit EntryDropBallView(EntryDropLayer& layer) : QWidget(&layer), _layer(layer) {
    setObjectName(QStringLiteral("entry-drop-ball"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::optional<QRectF> box = _layer.ballBox();
    if (!box) return;
    QPainter painter(this);
    paintEntryBall(painter, *box);
  }

 private:
  EntryDropLayer& _layer;
};

}  // namespace

// The child must not be null. The first try waits for a frame because the home ball has no
// dependable place before the layout has run.
EntryDropLayer::EntryDropLayer(AppContainer& ref, QWidget* child,
                               std::shared_ptr<FrameClock> frames, QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _entry(entryProvider(ref)),
      _frames(frames ? std::move(frames) : std::make_shared<PaintFrameClock>(ref.scheduler())),
      _child(child) {
  _child->setParent(this);
  _ballView = new EntryDropBallView(*this);
  _ballView->raise();
  _drop = std::make_unique<AnimationController>(ref.scheduler(), kDrop, motionOn(ref), this);
  _ticks = _drop->listen([this](double) { _onTick(); });
  _completed = _drop->onCompleted([this] { _settle(); });
  // The phase can change between ticks, for instance by a cancel, and the ball has to vanish then
  // too.
  _entryWatch = _entry.state().listen([this](const EntryStatePtr&) { _ballView->update(); });
  _nextFrame = _frames->afterNextFrame(*_ballView, [this] { _start(); });
}

// The callbacks capture this, so they are cancelled before the controller goes and before any
// member is destroyed.
EntryDropLayer::~EntryDropLayer() {
  _nextFrame.cancel();
  _entryWatch.cancel();
  _ticks.cancel();
  _completed.cancel();
  _drop.reset();
}

// Both children cover the same rectangle, so a box in the layer's coordinates can be painted in
// the ball view without conversion.
void EntryDropLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _child->setGeometry(rect());
  _ballView->setGeometry(rect());
}

// Only the corner is mapped and the size is kept: in a layer 40 px below the window's top, y = 300
// becomes 260.
std::optional<QRectF> EntryDropLayer::_toLayer(const std::optional<QRectF>& windowRect) const {
  if (!windowRect) return std::nullopt;
  // Without a laid-out box of its own the layer takes the rectangle as it is.
  if (!isVisible() || size().isEmpty()) return windowRect;
  const QPointF corner = mapFrom(window(), windowRect->topLeft());
  return QRectF(corner, windowRect->size());
}

std::optional<QRectF> EntryDropLayer::_measureHome() const {
  return _toLayer(globalRectOf(QString::fromLatin1(entryHomeBallKey)));
}

// Ends in one of four ways: nothing to do, another try, giving up, or a drop begun. The phase is
// checked on each try, since the entry may have moved on while waiting.
void EntryDropLayer::_start() {
  const EntryState& state = _entry.current();
  if (!_firstGeneration) _firstGeneration = state.generation;
  if (state.phase != EntryPhase::growing) return;
  if (!state.keyBall) {
    _giveUp();
    return;
  }
  const std::optional<QRectF> home = _measureHome();
  if (!home) {
    // With six tries, the first five failures ask for another frame and the sixth gives up.
    if (_retries++ < kMeasureTries - 1) {
      _nextFrame = _frames->afterNextFrame(*_ballView, [this] { _start(); });
    } else {
      _giveUp();
    }
    return;
  }
  // The generation and both rectangles are stored before beginDropping, because ballBox needs them
  // as soon as the phase is dropping.
  _generationSeen = state.generation;
  _startRect = _toLayer(state.keyBall);
  _endRect = home;
  _entry.beginDropping();
  // Read once, here: a drop that has begun plays on unless motion stops on the way.
  if (motionOn(_ref).get()) {
    _drop->setValue(0);
    _drop->forward();
  } else {
    // Without motion the entry still passes through dropping, but is settled in the same call,
    // before a ball can be painted.
    _settle();
  }
  _ballView->update();
}

void EntryDropLayer::_giveUp() {
  // Nothing will bring the entry out of growing but a cancel: the home screen would stay
  // hidden for good.
  const EntryState& state = _entry.current();
  if (state.phase == EntryPhase::growing && _firstGeneration &&
      state.generation == *_firstGeneration) {
    _entry.cancel();
  }
}

void EntryDropLayer::_onTick() {
  // A failed measurement keeps the last known target, so the ball does not disappear in mid-fall.
  if (const std::optional<QRectF> home = _measureHome()) _endRect = home;
  _ballView->update();
}

// Completion may arrive after the entry was cancelled or replaced; both checks keep it from
// settling an entry this layer did not drop.
void EntryDropLayer::_settle() {
  const EntryState& state = _entry.current();
  if (state.generation != _generationSeen || state.phase != EntryPhase::dropping) return;
  _entry.settle();
}

// Centre and size move separately: the centre follows the bounces while the size grows evenly.
// From t = 0.845 on the result equals the end box.
QRectF EntryDropLayer::ballBoxAt(const QRectF& start, const QRectF& end, double t) {
  const QPointF centre =
      start.center() + EntryChoreography::dropOffset(end.center() - start.center(), t);
  const double k = EntryChoreography::sizeProgress(t);
  const QSizeF size(start.width() + (end.width() - start.width()) * k,
                    start.height() + (end.height() - start.height()) * k);
  return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                size.height());
}

std::optional<QRectF> EntryDropLayer::ballBox() const {
  const EntryState& state = _entry.current();
  if (state.phase != EntryPhase::dropping || state.generation != _generationSeen || !_startRect ||
      !_endRect) {
    return std::nullopt;
  }
  const double t = _drop->value();
  const QRectF box = ballBoxAt(*_startRect, *_endRect, t);
  // Squashed and stretched about its bottom centre, where it meets the ground.
  const SquashFactors squash = EntryChoreography::squashAt(t);
  const double w = box.width() * squash.width;
  const double h = box.height() * squash.height;
  // The bottom edge stays put: a ball of 200 by 200 squashed by (1.04, 0.96) is 208 by 192, its
  // top 8 px lower and each side 4 px further out.
  return QRectF(box.center().x() - w / 2, box.bottom() - h, w, h);
}

}  // namespace qox::app
