/*
 * Lays out the orb with its status label and checks the label's text, size and colour, the ball's
 * target and the tap callback. make() must come first, as it creates the scene that show() fills
 * and places. show() looks up the localizations at the moment it is called, so a test sets the
 * language before it. Motion is switched off, so the asserts read end states and not a transition.
 */
#include "app/features/home/home_scene.h"

#include <gtest/gtest.h>

#include "app/views/localizations_of.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;

// The orb area as the home screen places it: centred in a column wider than the orb.
class HomeSceneTest : public ScreenTest {
 protected:
  // The scene is a child of a plain page without a layout, which leaves its geometry to show() and
  // to the tests.
  void make() {
    auto* page = new QWidget;
    scene = new HomeScene(scheduler, page);
    mount(page, QSize(420, 520));
  }
  void show(std::optional<HomeIssue> issue, std::optional<PendingKind> kind, TunnelState state,
            HomeSceneFields fields = {}) {
    // The fields come by value, so these two settings override the copy and a caller can reuse its
    // own set.
    fields.motion = false;
    fields.onBallTap = [this] { ++taps; };
    scene->setFields(HomeView{localizationsOf(*scene), issue, kind, state}, std::move(fields));
    // Placed after setFields(), so that the height hint is asked for with the new fields and not
    // with those of the round before.
    scene->setGeometry(0, 0, host().width(), scene->sizeHint().height());
    settle();
  }

  HomeScene* scene = nullptr;
  int taps = 0;
};

TEST_F(HomeSceneTest, TheFourStatesInBothLanguages) {
  const struct {
    const char* name;
    std::optional<HomeIssue> issue;
    std::optional<PendingKind> kind;
    TunnelState state;
    const char* en;
    const char* ru;
  } cases[] = {
      {"disconnected", {}, {}, TunnelState::disconnected, "Disconnected", "Отключено"},
      {"connecting",
       {},
       PendingKind::connecting,
       TunnelState::connecting,
       "Connecting…",
       "Подключаемся…"},
      {"connected", {}, {}, TunnelState::connected, "Connected", "Подключено"},
      {"issue",
       HomeIssue::connection,
       {},
       TunnelState::error,
       "Couldn’t connect",
       "Не удалось подключиться"},
  };
  // One scene goes through all 16 rounds (two languages, two widths, four states), so a value left
  // over from an earlier round would fail a later one.
  make();
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const double width : {300.0, 200.0}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + language + " " + std::to_string(width));
        HomeSceneFields fields;
        fields.orbWidth = width;
        show(c.issue, c.kind, c.state, fields);
        // The std::string makes this a comparison of characters; two plain char pointers would
        // compare addresses.
        EXPECT_EQ(scene->label()->text(),
                  QString::fromUtf8(language == std::string("en") ? c.en : c.ru));
        EXPECT_EQ(scene->orb()->side(), width);
        // The square is centred, the label just under it across the whole width.
        EXPECT_NEAR(scene->squareRect().center().x(), scene->width() / 2.0, 1);
        EXPECT_EQ(scene->label()->y(), static_cast<int>(scene->squareRect().bottom()));
        EXPECT_EQ(scene->label()->width(), scene->width());
        EXPECT_FALSE(scene->label()->isElided());
        // An issue's label is one size larger than the label of an ordinary state.
        EXPECT_EQ(scene->label()->textStyle().size, c.issue ? 21 : 20);
        EXPECT_EQ(scene->label()->textStyle().weight, FontWeight::w700);
        screenshot(QStringLiteral("home-scene-%1-%2").arg(QString::fromLatin1(c.name)).arg(width));
      }
    }
  }
}

TEST_F(HomeSceneTest, OnlyAPendingConnectMovesTheBallHalfWay) {
  const struct {
    std::optional<PendingKind> kind;
    TunnelState state;
    bool halfWay;
  } cases[] = {
      {PendingKind::connecting, TunnelState::disconnected, true},
      {PendingKind::checkingNetwork, TunnelState::disconnected, false},
      {PendingKind::waitingPermission, TunnelState::disconnected, false},
      // The pending kind decides while there is one, even against the tunnel's state.
      {PendingKind::checkingNetwork, TunnelState::connecting, true},
      {std::nullopt, TunnelState::connecting, true},
      {std::nullopt, TunnelState::disconnected, false},
  };
  make();
  for (const auto& c : cases) {
    show(HomeIssue::offline, c.kind, c.state);
    // The ball is expected half way when the pending kind or the tunnel state is connecting, and
    // at the zero offset otherwise: checkingNetwork gives zero while disconnected and half way
    // while connecting. The offline issue is set in every round and does not hold the ball back.
    EXPECT_EQ(scene->orb()->targetOffset(), c.halfWay ? OrbScene::kConnectingOffset : QPointF());
  }
}

TEST_F(HomeSceneTest, TheLabelFadesWithTheDetailsAndTheBallTellsWhatATapDoes) {
  make();
  HomeSceneFields fields;
  fields.ringProgress = 0.5;
  fields.detailsOpacity = 0.25;
  show(std::nullopt, std::nullopt, TunnelState::connected, fields);
  // The details' opacity ends up as the alpha of the text colour, which QColor keeps rounded,
  // hence the tolerance.
  EXPECT_NEAR(scene->label()->textStyle().color.alphaF(), 0.25, 0.01);
  EXPECT_EQ(scene->orb()->fields().reveal, 0.5);
  EXPECT_EQ(accessible(scene->orb())->text(QAccessible::Name),
            "Return to the circle — disconnect VPN");
  ScreenTest::click(scene->orb(), scene->orb()->sceneRect().center().toPoint());
  EXPECT_EQ(taps, 1);
}

TEST_F(HomeSceneTest, TheLongestLabelsFitOneLineOfANarrowWindow) {
  make();
  resizeHost(QSize(360, 640));
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const HomeIssue issue : {HomeIssue::offline, HomeIssue::servers, HomeIssue::storage}) {
      HomeSceneFields fields;
      fields.orbWidth = 200;
      // show() stretches the scene over the host's full 360 px, so the column's geometry has to be
      // set after it: 16 px on each side leave 328.
      show(issue, std::nullopt, TunnelState::disconnected, fields);
      // The narrow window's column, less its insets.
      scene->setGeometry(16, 0, 328, scene->sizeHint().height());
      settle();
      EXPECT_FALSE(scene->label()->isElided()) << scene->label()->text().toStdString();
      // The label may shrink its font to fit the line, but only down to the minimum size.
      EXPECT_GE(scene->label()->textStyle().size, HomeScene::kMinLabelSize);
    }
    // Taken after the inner loop, so the picture shows its last issue, storage.
    screenshot(QStringLiteral("home-scene-narrow-storage"));
  }
}

}  // namespace
}  // namespace qox::app::testing
