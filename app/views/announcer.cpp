/*
 * Sends screen reader texts to the platform through the native handle of the source's top-level
 * window, unless an installed override takes them.
 */
#include "app/views/announcer.h"

#include <QWidget>

#include "app/views/platform_announcement.h"

namespace qox::app {

namespace {

class PlatformAnnouncer final : public Announcer {
 public:
  void announce(QWidget& source, const QString& text) override {
    QWidget* window = source.window();
    // internalWinId does not create a handle, so a window without one drops the text.
    if (!window || !window->internalWinId()) return;
    announceOnPlatform(static_cast<std::uintptr_t>(window->internalWinId()), text.toStdU16String());
  }
};

}  // namespace

Announcer& Announcer::current() {
  static PlatformAnnouncer platform;
  Announcer* announcer = ProcessSeam<Announcer>::installed();
  return announcer ? *announcer : platform;
}

}  // namespace qox::app
