#include "app/views/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qox::app {

namespace {

class SystemClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  }
};

}  // namespace

Clipboard& Clipboard::current() {
  static SystemClipboard system;
  Clipboard* clipboard = ProcessSeam<Clipboard>::installed();
  return clipboard ? *clipboard : system;
}

}  // namespace qox::app
