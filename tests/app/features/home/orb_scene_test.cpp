#include "app/features/home/orb_scene.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/features/home/home_screen.h"
#include "app/orb/orb_layers.h"
#include "app/theme/qox_theme.h"
#include "app/views/measured_views.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;

constexpr double kEps = 1e-6;

void expectNear(QPointF actual, QPointF wanted, double eps = kEps) {
  EXPECT_NEAR(actual.x(), wanted.x(), eps);
  EXPECT_NEAR(actual.y(), wanted.y(), eps);
}

void expectNear(const QRectF& actual, const QRectF& wanted, double eps = kEps) {
  expectNear(actual.topLeft(), wanted.topLeft(), eps);
  EXPECT_NEAR(actual.width(), wanted.width(), eps);
  EXPECT_NEAR(actual.height(), wanted.height(), eps);
}

double slideCurve(double t) { return cubicBezier(0.35, 0, 0.2, 1).valueForProgress(t); }

// A ball scene on a page, its widget at (20, 30), counting its taps.
class OrbSceneTest : public ScreenTest {
 protected:
  OrbScene* make(OrbSceneFields fields, double available = 300) {
    auto* page = new QWidget;
    scene = new OrbScene(scheduler, page);
    scene->setSide(OrbScene::sideFor(available));
    scene->move(20, 30);
    fields.onTap = [this] { ++taps; };
    scene->setFields(fields);
    mount(page, QSize(460, 520));
    return scene;
  }
  void setState(TunnelState state) {
    OrbSceneFields fields = scene->fields();
    fields.state = state;
    scene->setFields(std::move(fields));
  }
  void setSceneMotion(bool on) {
    OrbSceneFields fields = scene->fields();
    fields.motion = on;
    scene->setFields(std::move(fields));
  }
  // The square, relative to its own top-left corner.
  QRectF inSquare(const QRectF& box) const { return box.translated(-scene->sceneRect().topLeft()); }
  static OrbSceneFields fields(TunnelState state, bool motion = false) {
    OrbSceneFields f;
    f.state = state;
    f.motion = motion;
    f.label = QStringLiteral("Move outside the circle — connect VPN");
    return f;
  }

  OrbScene* scene = nullptr;
  int taps = 0;
};

TEST_F(OrbSceneTest, TheSquareRingAndBallFollowTheAvailableWidth) {
  const struct {
    double available;
    double side;
  } cases[] = {{300, 300}, {420, 300}, {245, 245}, {200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    make(fields(TunnelState::disconnected), c.available);
    const double x = c.side;
    EXPECT_DOUBLE_EQ(scene->side(), x);
    EXPECT_EQ(scene->sceneRect().size(), QSizeF(x, x));
    expectNear(inSquare(scene->ringRect()), QRectF(0.2 * x, 0.2 * x, 0.6 * x, 0.6 * x));
    expectNear(inSquare(scene->ballRect()), QRectF(0.36 * x, 0.36 * x, 0.28 * x, 0.28 * x));
    EXPECT_DOUBLE_EQ(scene->ringOpacity(), 1);
    // The widget leaves room around the square for the glow of the outer pose.
    const QRectF halo = scene->ballRect()
                            .translated(OrbScene::kOnOffset * 0.28 * x)
                            .adjusted(-0.168 * x, -0.168 * x, 0.168 * x, 0.168 * x);
    EXPECT_TRUE(QRectF(scene->rect()).contains(halo));
  }
}

TEST_F(OrbSceneTest, TheRingGrowsAndFadesInWithTheReveal) {
  const struct {
    double reveal;
    double scale;
    double opacity;
  } cases[] = {{0, 0.467, 0}, {0.5, 0.7335, 0.5}, {1, 1, 1}, {1.2, 1, 1}, {-0.1, 0.467, 0}};
  make(fields(TunnelState::disconnected));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reveal);
    OrbSceneFields f = scene->fields();
    f.reveal = c.reveal;
    scene->setFields(f);
    EXPECT_NEAR(scene->ringScale(), c.scale, kEps);
    EXPECT_NEAR(scene->ringOpacity(), c.opacity, kEps);
    // Scaled about the square's centre.
    expectNear(scene->ringRect().center(), scene->sceneRect().center());
    EXPECT_NEAR(scene->ringRect().width(), 180 * c.scale, kEps);
  }
}

TEST_F(OrbSceneTest, ThePosesPlaceAndLightTheBall) {
  const QPointF rest;
  const struct {
    const char* name;
    TunnelState state;
    bool connecting;
    bool live;
    double reveal;
    QPointF offset;
    double glow;
    bool on;
  } cases[] = {
      {"disconnected", TunnelState::disconnected, false, true, 1, rest, 0, false},
      {"error", TunnelState::error, false, true, 1, rest, 0, false},
      {"connecting", TunnelState::connecting, false, true, 1, OrbScene::kConnectingOffset, 0.48,
       false},
      {"a pending connect", TunnelState::disconnected, true, true, 1, OrbScene::kConnectingOffset,
       0.48, false},
      {"connected", TunnelState::connected, false, true, 1, OrbScene::kOnOffset, 1, true},
      {"connected and still connecting", TunnelState::connected, true, true, 1, OrbScene::kOnOffset,
       1, true},
      {"reconnecting", TunnelState::reconnecting, false, true, 1, rest, 0, false},
      {"connected before the reveal", TunnelState::connected, false, true, 0, rest, 0, false},
      {"connected under the entry", TunnelState::connected, false, false, 1, rest, 0, false},
      {"connected half revealed", TunnelState::connected, false, true, 0.1, OrbScene::kOnOffset, 1,
       true},
  };
  make(fields(TunnelState::disconnected));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrbSceneFields f = scene->fields();
    f.state = c.state;
    f.connecting = c.connecting;
    f.live = c.live;
    f.reveal = c.reveal;
    scene->setFields(f);
    // Without motion the ball jumps.
    expectNear(scene->ballOffset(), c.offset);
    EXPECT_NEAR(scene->glowOpacity(), c.glow, kEps);
    EXPECT_EQ(scene->_on(), c.on);
    EXPECT_EQ(scene->ballOpacity(), c.live ? 1 : 0);
    EXPECT_EQ(accessible(scene)->state().checked, c.on);
    const double b = 0.28 * scene->side();
    expectNear(inSquare(scene->ballRect()).topLeft(),
               QPointF(0.36, 0.36) * scene->side() + c.offset * b);
  }
  // Out of the ring: the ball's centre lies past the ring's edge, up and to the right.
  setState(TunnelState::connected);
  const QPointF fromCentre = scene->ballRect().center() - scene->sceneRect().center();
  EXPECT_GT(std::hypot(fromCentre.x(), fromCentre.y()), scene->ringRect().width() / 2);
  EXPECT_GT(fromCentre.x(), 0);
  EXPECT_LT(fromCentre.y(), 0);
}

TEST_F(OrbSceneTest, TheBallSlidesAndRetargetsFromWhereItIs) {
  make(fields(TunnelState::disconnected, true));
  setState(TunnelState::connected);
  advance(425ms);
  const double half = slideCurve(0.5);
  expectNear(scene->ballOffset(), OrbScene::kOnOffset * half, 0.02);
  EXPECT_NEAR(scene->glowOpacity(), half, 0.02);

  // Disconnecting half way: the ball turns back from where it stands, over a full 850 ms.
  const QPointF turnedAt = scene->ballOffset();
  const double glowAt = scene->glowOpacity();
  setState(TunnelState::disconnected);
  expectNear(scene->ballOffset(), turnedAt);
  EXPECT_NEAR(scene->glowOpacity(), glowAt, kEps);
  advance(425ms);
  expectNear(scene->ballOffset(), turnedAt * (1 - half), 0.02);
  // The run ends on the first frame after its 850 ms.
  advance(425ms + AnimationController::kFrame);
  expectNear(scene->ballOffset(), QPointF());
  EXPECT_EQ(scene->glowOpacity(), 0);

  // Connecting, then connected: the ball goes on from the half-way pose.
  setState(TunnelState::connecting);
  advance(850ms + AnimationController::kFrame);
  expectNear(scene->ballOffset(), OrbScene::kConnectingOffset);
  EXPECT_NEAR(scene->glowOpacity(), 0.48, kEps);
  setState(TunnelState::connected);
  advance(850ms + AnimationController::kFrame);
  expectNear(scene->ballOffset(), OrbScene::kOnOffset);
  EXPECT_NEAR(scene->glowOpacity(), 1, kEps);
}

TEST_F(OrbSceneTest, AConnectedBallBreathesEveryFiveSecondsWhileMotionIsOn) {
  make(fields(TunnelState::connected, true));
  EXPECT_TRUE(scene->breath().isAnimating());
  const struct {
    core::Duration at;
    double halo;
    double core;
  } samples[] = {{0ms, 0.8, 0.95},     {1300ms, 0.9, 0.975}, {2600ms, 1, 1},
                 {3900ms, 0.9, 0.975}, {5200ms, 0.8, 0.95},  {7800ms, 1, 1},
                 {10400ms, 0.8, 0.95}};
  core::Duration now{};
  for (const auto& s : samples) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
    advance(s.at - now);
    now = s.at;
    // Within a step of the breathing (a frame lands on its step or just after it).
    EXPECT_NEAR(scene->haloOpacity(), s.halo, 0.2 / OrbScene::kBreathSteps + kEps);
    EXPECT_NEAR(scene->coreOpacity(), s.core, 0.05 / OrbScene::kBreathSteps + kEps);
  }

  // Motion off: the breathing stops, both layers hold 0.9 and no timer runs.
  advance(1000ms);
  setSceneMotion(false);
  EXPECT_FALSE(scene->breath().isAnimating());
  EXPECT_EQ(scene->haloOpacity(), 0.9);
  EXPECT_EQ(scene->coreOpacity(), 0.9);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  advance(6s);
  EXPECT_EQ(scene->haloOpacity(), 0.9);

  // Motion back: it breathes on from where it stood.
  setSceneMotion(true);
  EXPECT_TRUE(scene->breath().isAnimating());
  const double before = scene->haloOpacity();
  advance(1300ms);
  EXPECT_NE(scene->haloOpacity(), before);

  // Disconnected with motion: the layers hold the value where the breath stopped.
  setState(TunnelState::disconnected);
  EXPECT_FALSE(scene->breath().isAnimating());
  const double held = scene->haloOpacity();
  advance(3s);
  EXPECT_EQ(scene->haloOpacity(), held);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

// A breath is drawn in its steps, a frame each, and no pixel of the scene jumps by more than
// two levels of 255 from one frame to the next.
TEST_F(OrbSceneTest, ABreathTakesItsStepsAFrameEachWithoutAVisibleJump) {
  make(fields(TunnelState::connected, true));
  advance(OrbScene::kSlide);  // the ball out and lit
  const QColor background = qoxTheme().scaffoldBackground;
  const auto frame = [&] {
    QImage image(scene->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    scene->paintScene(painter);
    return image;
  };
  QImage last = frame();
  int frames = 0;
  int largest = 0;
  std::vector<core::Duration> times;
  auto steps = scene->breath().listen([&](double) {
    ++frames;
    times.push_back(scheduler.elapsed());
    const QImage now = frame();
    for (int y = 0; y < now.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(now.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(last.constScanLine(y));
      for (int x = 0; x < now.width(); ++x) {
        largest =
            std::max({largest, std::abs(qRed(a[x]) - qRed(b[x])),
                      std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
      }
    }
    last = now;
  });
  advance(OrbScene::kBreath);
  EXPECT_EQ(frames, 2 * OrbScene::kBreathSteps);
  EXPECT_LE(largest, 2);
  EXPECT_GE(largest, 1) << "the frames do change the picture";
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 70ms) << "one frame a step, never two";
  }
}

TEST_F(OrbSceneTest, WithoutMotionNothingRunsAndTheLayersHoldStill) {
  make(fields(TunnelState::disconnected, false));
  setState(TunnelState::connected);
  EXPECT_FALSE(scene->breath().isAnimating());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  expectNear(scene->ballOffset(), OrbScene::kOnOffset);
  EXPECT_EQ(scene->glowOpacity(), 1);
  EXPECT_EQ(scene->haloOpacity(), 0.9);
  EXPECT_EQ(scene->coreOpacity(), 0.9);
  // At creation with motion, before any breath, the layers stand at their floors.
  make(fields(TunnelState::disconnected, true));
  EXPECT_EQ(scene->haloOpacity(), 0.8);
  EXPECT_EQ(scene->coreOpacity(), 0.95);
}

TEST_F(OrbSceneTest, IsOneCheckableButtonThatTheWholeSquareTaps) {
  make(fields(TunnelState::disconnected));
  QAccessibleInterface* node = accessible(scene);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), "Move outside the circle — connect VPN");
  EXPECT_TRUE(node->state().checkable);
  EXPECT_FALSE(node->state().checked);
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_EQ(node->rect(), QRect(scene->mapToGlobal(scene->sceneRect().topLeft().toPoint()),
                                scene->sceneRect().size().toSize()));

  OrbSceneFields f = scene->fields();
  f.state = TunnelState::connected;
  f.label = QStringLiteral("Return to the circle — disconnect VPN");
  scene->setFields(f);
  EXPECT_TRUE(node->state().checked);
  EXPECT_EQ(node->text(QAccessible::Name), "Return to the circle — disconnect VPN");

  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(taps, 1);
  // Anywhere in the square, the ring's corner as much as the ball: one tap each.
  const QRect square = scene->sceneRect().toRect();
  for (const QPoint at :
       {square.center(), square.topLeft() + QPoint(2, 2), square.bottomRight() - QPoint(2, 2)}) {
    click(scene, at);
  }
  EXPECT_EQ(taps, 4);
  // The margin the glow reaches into takes no taps.
  click(scene, QPoint(2, 2));
  click(scene, square.topRight() + QPoint(4, -4));
  EXPECT_EQ(taps, 4);
  // Keyboard: Space on the focused scene.
  scene->setFocus(Qt::TabFocusReason);
  QTest::keyClick(scene, Qt::Key_Space);
  EXPECT_EQ(taps, 5);
}

TEST_F(OrbSceneTest, TheBallCanBeMeasuredInWindowCoordinatesEvenWhenNotDrawn) {
  const QString key = QString::fromLatin1(entryHomeBallKey);
  EXPECT_EQ(key, "entry-home-ball");
  OrbSceneFields f = fields(TunnelState::connected);
  f.live = false;
  make(f);
  const QPointF inWindow = scene->mapTo(scene->window(), QPoint(0, 0));
  const auto measured = globalRectOf(key);
  ASSERT_TRUE(measured);
  expectNear(*measured, scene->ballRect().translated(inWindow));
  // At rest, though connected, because the entry animation shows its own ball.
  expectNear(measured->topLeft() - inWindow - scene->sceneRect().topLeft(),
             QPointF(0.36, 0.36) * scene->side());

  // Live again: the ball is measured where it is drawn.
  f.live = true;
  scene->setFields(f);
  expectNear(*globalRectOf(key), scene->ballRect().translated(inWindow));

  scene->hide();
  EXPECT_EQ(globalRectOf(key), std::nullopt);
  scene->show();
  EXPECT_TRUE(globalRectOf(key));
  delete scene;
  EXPECT_EQ(globalRectOf(key), std::nullopt);
}

// Layers drawn on a worker for a home screen yet to come are the ones its scene paints with, the
// same pictures as drawn on the spot; a scene of another size draws its own, and only the last
// ones asked for are kept.
TEST(OrbLayersTest, ThePreparedLayersAreTheOnesASceneOfTheirSizeDrawsWith) {
  const double side = OrbScene::sideFor(orbWidth(600, HomeScreen::shortHeight(600), false));
  prepareHomeScene(600, 1.0);
  const std::shared_ptr<const OrbLayers> prepared = OrbLayers::shared(side, 1.0);
  EXPECT_EQ(OrbLayers::shared(side, 1.0), prepared);
  const OrbLayers here(side, 1.0);
  for (const auto& [a, b] :
       {std::pair{&prepared->ring(), &here.ring()}, std::pair{&prepared->base(), &here.base()},
        std::pair{&prepared->halo(), &here.halo()}, std::pair{&prepared->core(), &here.core()}}) {
    EXPECT_EQ(a->box, b->box);
    EXPECT_TRUE(a->image == b->image);
  }
  prepareHomeScene(600, 1.0);
  EXPECT_EQ(OrbLayers::shared(side, 1.0), prepared) << "kept: not drawn again";

  const std::shared_ptr<const OrbLayers> other = OrbLayers::shared(side + 10, 1.0);
  EXPECT_EQ(other->side(), side + 10);
  EXPECT_NE(OrbLayers::shared(side, 2.0), prepared);
  EXPECT_NE(OrbLayers::shared(side, 1.0), prepared) << "only the last ones are kept";
}

}  // namespace
}  // namespace qox::app::testing
