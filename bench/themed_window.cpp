// The bare window of runner_start_bench with the app's look: the theme installed (the bundled
// fonts registered, Fusion, the palette and font), and a page showing the wordmark and texts in
// the theme's styles, so the first frame loads the faces and draws the vector image. Answers on
// its socket (argv[1]) once shown, as the bare window does.
#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include "app/theme/qox_theme.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/styled_label.h"
#include "bench/window_answer.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) return 2;
  qox::app::installQoxTheme();
  const qox::app::QoxTheme& theme = qox::app::qoxTheme();
  QWidget window;
  window.setWindowTitle(QStringLiteral("QOX"));
  window.setGeometry(10, 10, 390, 720);
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new qox::app::QoxWordmark(86, theme.colorScheme.onSurface), 0,
                    Qt::AlignHCenter);
  layout->addWidget(new qox::app::StyledLabel(QStringLiteral("Connected · 00:12:45"),
                                              qox::app::qoxHeadingStyle(22)));
  layout->addWidget(
      new qox::app::StyledLabel(QString::fromUtf8("Нидерланды ★"), qox::app::qoxTextStyle(15)));
  layout->addWidget(
      new qox::app::QoxButton(qox::app::ButtonKind::filled, QStringLiteral("Connect")));
  layout->addStretch();
  window.show();
  return answerOnceShown(application, argv[1]);
}
