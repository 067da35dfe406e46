// The bare system underneath QOX's start, for runner_start_bench: a Qt widgets window of QOX's
// size and nothing else, answering one byte on a local socket (argv[1]) once it is shown, as
// QOX's hand-over socket does.
#include <QApplication>
#include <QWidget>

#include "bench/window_answer.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) return 2;
  QWidget window;
  window.setWindowTitle(QStringLiteral("QOX"));
  window.setGeometry(10, 10, 390, 720);
  window.show();
  return answerOnceShown(application, argv[1]);
}
