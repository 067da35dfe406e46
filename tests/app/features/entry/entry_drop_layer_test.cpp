#include "app/features/entry/entry_drop_layer.h"
#include "app/routing/routing_entries.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/routing/entry_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/views/measured_views.h"
#include "tests/app/features/entry/manual_frame_clock.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

// The home screen as the drop sees it: a page with a ball registered under entryHomeBallKey at
// a place the test sets, and a button under where the ball falls.
class HomeStandIn final : public QWidget {
 public:
  HomeStandIn() {
    setObjectName(QStringLiteral("home-stand-in"));
    setAutoFillBackground(true);
    ball = new QWidget(this);
    ball->setObjectName(QStringLiteral("home-ball-stand-in"));
    // The page fills the layer, which is the mounted window content, so this rectangle is also the
    // end rectangle the tests expect in window coordinates.
    ball->setGeometry(QRect(155, 420, 80, 80));
    button = new QPushButton(QStringLiteral("under the ball"), this);
    // Spans x 100 to 290 and y 300 to 360, across the path from the key ball down to the home
    // ball.
    button->setGeometry(QRect(100, 300, 190, 60));
    measured = MeasuredView(QString::fromLatin1(entryHomeBallKey), *ball);
  }
  QWidget* ball;
  QPushButton* button;
  // A member is destroyed before the QWidget base deletes its children, so the ball still exists
  // when this registration ends.
  MeasuredView measured;
};

class EntryDropLayerTest : public ScreenTest {
 protected:
  EntryNotifier& entry() { return entryProvider(ref()); }

  // The key screen's part: growing, the key ball recorded (window coordinates).
  std::int64_t armed(QRectF keyBall = QRectF(175, 120, 40, 40)) {
    const std::int64_t generation = entry().beginGrowing();
    // Arming belongs to the entry begun just above, so the two calls keep this order.
    entry().armDrop(keyBall);
    return generation;
  }

  // Leaves the layer waiting for its first drawFrame. A hidden ball stands for one that cannot be
  // measured. The layer takes the page as its child, so a test that mounts twice deletes just the
  // layer in between.
  EntryDropLayer* mountLayer(bool ballShown = true) {
    home = new HomeStandIn;
    home->ball->setVisible(ballShown);
    layer = new EntryDropLayer(ref(), home, frames);
    mount(layer, QSize(390, 720));
    // Emptied before listening starts, so the list holds the phases of this mount alone, without
    // the growing that came earlier.
    phases.clear();
    watch = entry().state().listen([this](const EntryStatePtr& s) { phases.push_back(s->phase); });
    return layer;
  }

  std::shared_ptr<ManualFrameClock> frames = std::make_shared<ManualFrameClock>();
  HomeStandIn* home = nullptr;
  EntryDropLayer* layer = nullptr;
  std::vector<EntryPhase> phases;
  // Declared last and so destroyed first, before the phases vector that its listener writes to.
  core::Subscription watch;
};

TEST_F(EntryDropLayerTest, TheKeyBallFallsIntoTheHomeBallAndTheHomeScreenReveals) {
  setMotion(true);
  const std::int64_t generation = armed();
  mountLayer();
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  EXPECT_FALSE(layer->ballBox());

  // The first frame does the measuring; until then there is neither a ball nor a change of phase.
  frames->drawFrame();
  EXPECT_EQ(entry().current().phase, EntryPhase::dropping);
  EXPECT_EQ(entry().current().generation, generation);
  EXPECT_EQ(layer->generationSeen(), generation);
  EXPECT_EQ(layer->startRect(), QRectF(175, 120, 40, 40));
  EXPECT_EQ(layer->endRect(), QRectF(155, 420, 80, 80));
  ASSERT_TRUE(layer->ballBox());
  EXPECT_EQ(*layer->ballBox(), QRectF(175, 120, 40, 40));

  // Half way through the fall the ball is on its way down and growing.
  advance(400ms);
  ASSERT_TRUE(layer->ballBox());
  const QRectF falling = *layer->ballBox();
  // The centre starts at 120 + 20 = 140 and ends at 420 + 40 = 460, so these bounds say that the
  // ball is between the two.
  EXPECT_GT(falling.center().y(), 140);
  EXPECT_LT(falling.center().y(), 460);
  EXPECT_GT(falling.width(), 40);
  screenshot(QStringLiteral("entry-drop-falling"));

  // At rest from 0.845 on: the home ball's box exactly.
  advance(1400ms);
  ASSERT_TRUE(layer->ballBox());
  EXPECT_NEAR(layer->ballBox()->x(), 155, 1e-6);
  EXPECT_NEAR(layer->ballBox()->y(), 420, 1e-6);
  EXPECT_NEAR(layer->ballBox()->width(), 80, 1e-6);
  EXPECT_NEAR(layer->ballBox()->height(), 80, 1e-6);
  // After 1800 ms the ball already rests, but the drop still runs for its last stretch; the reveal
  // comes within the next 300 ms.
  EXPECT_EQ(entry().current().phase, EntryPhase::dropping);

  advance(300ms);
  EXPECT_EQ(entry().current().phase, EntryPhase::revealing);
  EXPECT_EQ(phases, (std::vector<EntryPhase>{EntryPhase::dropping, EntryPhase::revealing}));
  EXPECT_FALSE(layer->ballBox());
  // The layer acted once: it asks for no more frames.
  EXPECT_EQ(frames->waiting(), 0);
}

TEST_F(EntryDropLayerTest, TheBallFollowsAHomeLayoutThatStillMoves) {
  setMotion(true);
  armed();
  mountLayer();
  frames->drawFrame();
  advance(200ms);
  // Moved up by 40 in the middle of the fall. The layer has to measure the target again during the
  // drop, or the ball would land beside it.
  home->ball->setGeometry(QRect(155, 380, 80, 80));
  advance(50ms);
  EXPECT_EQ(layer->endRect(), QRectF(155, 380, 80, 80));
  // A ball that cannot be measured for a moment keeps the last place.
  home->ball->hide();
  advance(50ms);
  EXPECT_EQ(layer->endRect(), QRectF(155, 380, 80, 80));
  // Long enough to pass the end of the drop, which must be reached even though the home ball stays
  // hidden.
  advance(2s);
  EXPECT_EQ(entry().current().phase, EntryPhase::revealing);
}

TEST_F(EntryDropLayerTest, AHomeBallMeasurableOnlyOnTheThirdFrameStillDrops) {
  setMotion(true);
  armed();
  mountLayer(false);
  frames->drawFrame();
  frames->drawFrame();
  // Each of the two frames without a measurable ball counts as one retry and leaves the entry
  // growing.
  EXPECT_EQ(layer->measureRetries(), 2);
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  home->ball->show();
  frames->drawFrame();
  EXPECT_EQ(entry().current().phase, EntryPhase::dropping);
  EXPECT_EQ(layer->endRect(), QRectF(155, 420, 80, 80));
}

TEST_F(EntryDropLayerTest, WhenTheDropCannotStartTheEntryIsCancelledSoTheHomeScreenShows) {
  setMotion(true);
  struct Case {
    const char* name;
    bool keyBall;
    bool homeBall;
    // An unmeasurable home ball may still appear, so five frames pass and the sixth gives up.
    // Without a key ball waiting cannot help, so the first frame ends it.
    int frames;  // frames until the layer gives up
  };
  for (const Case c : {Case{"home ball never measurable", true, false, 6},
                       Case{"no key ball recorded", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t generation = entry().beginGrowing();
    if (c.keyBall) entry().armDrop(QRectF(175, 120, 40, 40));
    mountLayer(c.homeBall);
    // Draws all frames but the last; with a limit of 1 the body is skipped.
    for (int i = 1; i < c.frames; ++i) {
      frames->drawFrame();
      EXPECT_EQ(entry().current().phase, EntryPhase::growing) << "frame " << i;
    }
    frames->drawFrame();
    EXPECT_EQ(entry().current().phase, EntryPhase::idle);
    // Cancelling moves the generation on by one, which marks the old entry as over.
    EXPECT_EQ(entry().current().generation, generation + 1);
    EXPECT_EQ(frames->waiting(), 0);
    EXPECT_FALSE(layer->ballBox());
    EXPECT_EQ(phases, std::vector<EntryPhase>{EntryPhase::idle});
    // The frame clock is shared by both cases, so the old layer has to be gone before the next one
    // is mounted.
    delete layer;
  }
}

TEST_F(EntryDropLayerTest, AGiveUpLeavesANewerEntryAlone) {
  setMotion(true);
  armed();
  mountLayer(false);
  for (int i = 0; i < 3; ++i) frames->drawFrame();
  // Another entry begins meanwhile; it is not this layer's to end.
  entry().cancel();
  // This falls between the third and fourth frames. The three frames that follow bring the total
  // to six, the point at which the layer would otherwise cancel.
  const std::int64_t newer = entry().beginGrowing();
  for (int i = 0; i < 3; ++i) frames->drawFrame();
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  EXPECT_EQ(entry().current().generation, newer);
}

TEST_F(EntryDropLayerTest, WithoutAnEntryTheLayerIsAPlainWrapper) {
  // The second round leaves a recorded key ball behind a cancelled entry; that must count the same
  // as no entry at all.
  for (const bool cancelledFirst : {false, true}) {
    if (cancelledFirst) {
      armed();
      entry().cancel();
    }
    const std::int64_t generation = entry().current().generation;
    mountLayer();
    frames->drawFrame();
    EXPECT_EQ(entry().current().phase, EntryPhase::idle);
    EXPECT_EQ(entry().current().generation, generation);
    // -1 means that the layer has taken up no entry.
    EXPECT_EQ(layer->generationSeen(), -1);
    EXPECT_EQ(frames->waiting(), 0);
    EXPECT_EQ(layer->child(), home);
    EXPECT_EQ(home->geometry(), layer->rect());
    delete layer;
  }
}

TEST_F(EntryDropLayerTest, WithMotionOffTheEntryGoesThroughDroppingToRevealingInOneStep) {
  setMotion(false);
  armed();
  mountLayer();
  frames->drawFrame();
  // Dropping is still announced when nothing moves, so listeners see the same order of phases as
  // with motion on.
  EXPECT_EQ(phases, (std::vector<EntryPhase>{EntryPhase::dropping, EntryPhase::revealing}));
  EXPECT_FALSE(layer->ballBox());
  EXPECT_FALSE(layer->drop().isAnimating());
}

TEST_F(EntryDropLayerTest, AnimationsTurnedOffDuringTheDropEndItAtOnce) {
  setMotion(true);
  armed();
  mountLayer();
  frames->drawFrame();
  advance(500ms);
  ASSERT_EQ(entry().current().phase, EntryPhase::dropping);
  // Switched off in mid-fall: the layer must finish the entry itself instead of leaving it in
  // dropping with a ball on screen.
  setMotion(false);
  settle();
  EXPECT_EQ(entry().current().phase, EntryPhase::revealing);
  EXPECT_FALSE(layer->ballBox());
}

TEST_F(EntryDropLayerTest, ACancelDuringTheDropRemovesTheBallAndTheEndChangesNothing) {
  setMotion(true);
  armed();
  mountLayer();
  frames->drawFrame();
  advance(500ms);
  ASSERT_TRUE(layer->ballBox());
  entry().cancel();
  // Checked without a frame or any time in between, so the ball has to go within the cancel call.
  EXPECT_FALSE(layer->ballBox());
  const std::int64_t generation = entry().current().generation;
  // Runs past the point where the drop would have ended. A late ending must not turn the idle
  // entry into revealing.
  advance(2s);
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  EXPECT_EQ(entry().current().generation, generation);
}

TEST_F(EntryDropLayerTest, TheMovingBallLetsPressesThroughToTheHomeScreen) {
  setMotion(true);
  // Placed so that the ball covers the button from the start: the button's centre, (195, 330),
  // lies inside this rectangle.
  armed(QRectF(150, 280, 90, 90));
  mountLayer();
  frames->drawFrame();
  ASSERT_TRUE(layer->ballBox());
  ASSERT_TRUE(layer->ballBox()->intersects(QRectF(home->button->geometry())));
  int clicks = 0;
  QObject::connect(home->button, &QPushButton::clicked, [&clicks] { ++clicks; });
  click(home->button);
  EXPECT_EQ(clicks, 1);
  screenshot(QStringLiteral("entry-drop-start"));
}

TEST_F(EntryDropLayerTest, TheLayerGoneBeforeItsFirstFrameDoesNothing) {
  setMotion(true);
  armed();
  mountLayer();
  delete layer;
  // Zero shows that the deleted layer's frame request went with it. The entry stays growing, as
  // removing the layer does not cancel it.
  EXPECT_EQ(frames->drawFrame(), 0);
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
}

}  // namespace
}  // namespace qox::app::testing
