#include <QWidget>

#include "app/app_entry.h"
#include "runner/primary_window.h"

namespace qox::runner {
namespace {

// A bare window that loads the app; the host window with its channels and tray takes its place.
class BareWindow final : public PrimaryWindow {
 public:
  explicit BareWindow(core::Scheduler& scheduler) : _scheduler(scheduler) {}

  bool create(const QString& title, QPoint origin, QSize size,
              std::optional<QString> startLink) override {
    _window = std::make_unique<QWidget>();
    _window->setWindowTitle(title);
    _window->setGeometry(QRect(origin, size));
    auto [handoffRunner, handoffApp] =
        core::MethodChannel::makePair(QStringLiteral("qox/handoff"), _scheduler);
    auto [systemRunner, systemApp] =
        core::MethodChannel::makePair(QStringLiteral("qox/system"), _scheduler);
    _channels = {handoffRunner, systemRunner};
    QWidget* window = _window.get();
    app::startApp(app::AppHost(_scheduler, handoffApp, systemApp, std::move(startLink),
                               [window](QWidget* view) {
                                 view->setParent(window);
                                 view->resize(window->size());
                                 view->show();
                               }));
    _window->show();
    return true;
  }
  bool onLinkCopyData(const QByteArray&) override { return false; }
  void bringForward() override {
    if (_window) _window->show();
  }

 private:
  core::Scheduler& _scheduler;
  std::unique_ptr<QWidget> _window;
  std::vector<std::shared_ptr<core::MethodChannel>> _channels;
};

}  // namespace

std::unique_ptr<PrimaryWindow> makeHostWindow(core::Scheduler& scheduler) {
  return std::make_unique<BareWindow>(scheduler);
}

}  // namespace qox::runner
