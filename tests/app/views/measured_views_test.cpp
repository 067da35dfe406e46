#include "app/views/measured_views.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/ui_kit/gui_printers.h"

namespace qox::app {
namespace {

const QString kKey = QStringLiteral("test-measured");

// A window with a panel at (30, 40) and, inside it, a box at (5, 7) of 50 x 20.
struct Window {
  Window() {
    window.resize(300, 200);
    panel = new QWidget(&window);
    panel->setGeometry(30, 40, 200, 100);
    box = new QWidget(panel);
    box->setGeometry(5, 7, 50, 20);
  }
  QWidget window;
  QWidget* panel;
  QWidget* box;
};

TEST(MeasuredViewsTest, AShownViewIsMeasuredInItsWindowsCoordinates) {
  Window w;
  MeasuredView whole(kKey, *w.box);
  // Never shown: nothing is laid out yet.
  EXPECT_EQ(globalRectOf(kKey), std::nullopt);
  w.window.show();
  EXPECT_EQ(globalRectOf(kKey), QRectF(35, 47, 50, 20));
  // Moving the window does not move the box within it.
  w.window.move(400, 300);
  EXPECT_EQ(globalRectOf(kKey), QRectF(35, 47, 50, 20));
  // A hidden parent hides the box.
  w.panel->hide();
  EXPECT_EQ(globalRectOf(kKey), std::nullopt);
  w.panel->show();
  w.box->resize(0, 20);
  EXPECT_EQ(globalRectOf(kKey), std::nullopt);
  EXPECT_EQ(globalRectOf(QStringLiteral("nobody")), std::nullopt);
}

TEST(MeasuredViewsTest, ABoxOfItsOwnIsReadWhenAsked) {
  Window w;
  QRectF part(10, 2, 8, 8);
  MeasuredView partial(kKey, *w.box, [&part] { return part; });
  w.window.show();
  EXPECT_EQ(globalRectOf(kKey), QRectF(45, 49, 8, 8));
  part.moveTo(12.5, -3);
  EXPECT_EQ(globalRectOf(kKey), QRectF(47.5, 44, 8, 8));
}

TEST(MeasuredViewsTest, TheLatestLiveRegistrationAnswers) {
  Window w;
  w.window.show();
  auto older = std::make_unique<MeasuredView>(kKey, *w.panel);
  {
    MeasuredView newer(kKey, *w.box);
    EXPECT_EQ(globalRectOf(kKey), QRectF(35, 47, 50, 20));
    // Moved into a new holder, the registration keeps its place.
    MeasuredView moved = std::move(newer);
    EXPECT_EQ(globalRectOf(kKey), QRectF(35, 47, 50, 20));
    EXPECT_TRUE(newer.key().isEmpty());
  }
  EXPECT_EQ(globalRectOf(kKey), QRectF(30, 40, 200, 100));
  // A widget that goes takes its registration's answer with it.
  MeasuredView gone(kKey, *w.box);
  delete w.box;
  EXPECT_EQ(globalRectOf(kKey), std::nullopt);
  older.reset();
}

}  // namespace
}  // namespace qox::app
