// QOX: the program the user starts. Until the single-instance start is built, every start is
// a first instance.
#include <QApplication>

#include "core/runtime/qt_timer_scheduler.h"
#include "runner/primary_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qox::core::QtTimerScheduler scheduler;
  auto window = qox::runner::makeHostWindow(scheduler);
  if (!window->create(QStringLiteral("QOX"), QPoint(10, 10), QSize(390, 720), std::nullopt)) {
    return 1;
  }
  return application.exec();
}
