#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

#include "runner/message_box.h"

namespace qox::runner {
namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      break;
  }
  return QMessageBox::Critical;
}

}  // namespace

void ShowInstanceMessage(InstanceMessage message, const std::u16string& reason) {
  const QString caption = QString::fromStdU16String(kMessageCaption);
  const QString text = QString::fromStdU16String(InstanceMessageText(message, reason));
  // On the offscreen platform (tests, machines without a display) nobody could close a box, so
  // its text goes to the standard error instead of a window that would block the start.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    return;
  }
  QMessageBox box(boxIcon(InstanceMessageIcon(message)), caption, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace qox::runner
