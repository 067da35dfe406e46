/*
 * Checks when AfterFirstFrame lets go of the work given to run(): once a widget inside the watched
 * view has painted, or after a fallback delay. Held work runs in the order given, and work added
 * after the release is posted. The first test shows a real window and pumps events with
 * processUntil(); the second moves a fake clock while its view stays hidden.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/entry/after_first_frame.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;

// A label that notes when it has painted.
class NotingLabel final : public QLabel {
 public:
  explicit NotingLabel(std::vector<std::string>& notes) : QLabel("first frame"), _notes(notes) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Paints in a row are noted once, so the exact list in the test does not depend on how often
    // Qt repaints before the release.
    if (_notes.empty() || _notes.back() != "painted") _notes.push_back("painted");
    QLabel::paintEvent(event);
  }

 private:
  std::vector<std::string>& _notes;
};

bool processUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  // Checked between short slices of event handling; a predicate that stays false turns this into a
  // plain wait of limitMs.
  while (!done() && clock.elapsed() < limitMs)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

TEST(AfterFirstFrameTest, HeldWorkRunsInOrderOnceAWidgetInsideTheViewHasPainted) {
  core::QtTimerScheduler scheduler;
  std::vector<std::string> notes;
  // The 60 s fallback is far beyond the 5 s limit of processUntil(), so a release seen here comes
  // from the paint.
  AfterFirstFrame later(scheduler, 60s);
  later.run([&] { notes.push_back("first"); });

  QWidget window;
  window.resize(200, 120);
  // The view is covered by its child, so it gets no paint event of its own.
  auto* view = new QWidget(&window);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new NotingLabel(notes));
  later.watch(view);
  later.run([&] { notes.push_back("second"); });
  // Nothing is shown yet: nothing is released.
  processUntil([] { return false; }, 100);
  EXPECT_FALSE(later.released());
  EXPECT_TRUE(notes.empty());

  window.show();
  // No layout ties the view to the window, so it has to be sized by hand.
  view->resize(window.size());
  ASSERT_TRUE(processUntil([&] { return later.released(); }));
  EXPECT_EQ(notes, (std::vector<std::string>{"painted", "first", "second"}));

  later.run([&] { notes.push_back("after"); });
  EXPECT_EQ(notes.back(), "second") << "work given later is posted, not run inside run()";
  ASSERT_TRUE(processUntil([&] { return notes.back() == "after"; }));
}

TEST(AfterFirstFrameTest, WithoutAFrameTheWorkRunsAfterTheFallbackDelay) {
  qox::testing::FakeScheduler scheduler;
  std::vector<std::string> notes;
  AfterFirstFrame later(scheduler, 3s);
  QWidget hidden;
  later.watch(&hidden);
  later.run([&] { notes.push_back("held"); });
  // 2999 ms is 1 ms short of the 3 s delay, so nothing may run yet; the next step reaches 3000 ms
  // exactly.
  scheduler.advance(2999ms);
  EXPECT_TRUE(notes.empty());
  scheduler.advance(1ms);
  EXPECT_EQ(notes, std::vector<std::string>{"held"});
  EXPECT_TRUE(later.released());
}

}  // namespace
}  // namespace qox::app
