/*
 * Keeps a state cell in step with the system's animation setting, reading it at construction and
 * again whenever a native event announces a settings change.
 */
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "app/platform/animation_setting.h"
#include "app/platform/platform_animations.h"

namespace qox::app {

namespace {

class SystemAnimations final : public PlatformAnimations, public QAbstractNativeEventFilter {
 public:
  SystemAnimations() : _off(systemAnimationsOff()) {
    // Without an application object no filter is installed, and the first reading stays.
    if (auto* application = QCoreApplication::instance()) {
      application->installNativeEventFilter(this);
    }
  }
  ~SystemAnimations() override {
    // Removed before _off is destroyed, so no event reaches a dead cell. The application is looked
    // up again because it may already be gone.
    if (auto* application = QCoreApplication::instance()) {
      application->removeNativeEventFilter(this);
    }
  }

  const State<bool>& animationsOff() const override { return _off; }

  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    if (isSettingChangeMessage(message)) _off.set(systemAnimationsOff());
    // False lets the event continue to its usual handling; this filter only listens.
    return false;
  }

 private:
  State<bool> _off;
};

}  // namespace

std::unique_ptr<PlatformAnimations> systemPlatformAnimations() {
  return std::make_unique<SystemAnimations>();
}

}  // namespace qox::app
