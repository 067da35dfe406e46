/*
 * Copies text through Qt's clipboard and answers by comparing what it reads back; an installed
 * override is used in place of this system clipboard.
 */
#include "app/views/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qox::app {

QCoro::Task<bool> SystemClipboard::setText(QString text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) co_return false;
  clipboard->setText(text);
  co_return clipboard->text() == text;
}

Clipboard& Clipboard::current() {
  static SystemClipboard system;
  Clipboard* clipboard = ProcessSeam<Clipboard>::installed();
  return clipboard ? *clipboard : system;
}

}  // namespace qox::app
