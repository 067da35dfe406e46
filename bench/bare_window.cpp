// The bare system underneath QOX's start, for runner_start_bench: one Qt widget of QOX's window
// size, shown, and nothing else. Its object name is "bare-root", for the bench's first-paint
// probe.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setObjectName(QStringLiteral("bare-root"));
  window.setWindowTitle(QStringLiteral("QOX"));
  window.setGeometry(10, 10, 390, 720);
  window.show();
  return application.exec();
}
