/*
 * Builds the surroundings an account screen needs in a test: a container whose external launcher
 * and platform animations are test doubles, a host window, and an overlay layer made on first use.
 * The constructor sets the overrides before it builds the container, and the window comes last.
 * Clicks, resizes and language changes end in settleUi(), so a test can check the screen right
 * after them.
 */
#include "tests/app/features/account/account_screen_fixture.h"

#include <QApplication>
#include <QLayout>
#include <QLocale>
#include <QTest>

#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/theme/qox_theme.h"
#include "tests/app/ui_kit/layout_check.h"

namespace qox::app::testing {

AccountScreenTest::AccountScreenTest() {
  installQoxTheme();
  // Held weakly, so the container's launcher override doesn't keep the recorder alive; once the
  // recorder is gone, an open answers false.
  std::weak_ptr<RecordingLauncher> recorder = launcher;
  std::shared_ptr<PlatformAnimations> platform = animations;
  moreOverrides = [recorder, platform](Overrides& overrides) {
    overrides.platformAnimations = platform;
    overrides.externalLauncher = [recorder](QUrl uri, LaunchMode mode) -> QCoro::Task<bool> {
      auto r = recorder.lock();
      if (!r) co_return false;
      r->launched.push_back({uri, mode});
      co_return r->opens;
    };
  };
  // The container again, now with the seams above.
  fresh();
  _host = makeScreenHost(QStringLiteral("screen-test-host"));
}

AccountScreenTest::~AccountScreenTest() {
  _host.reset();
  // Runs the deletions still posted before the members they may use are destroyed.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* AccountScreenTest::mount(QWidget* view, QSize size) {
  _host->layout()->addWidget(view);
  _host->resize(size);
  _host->show();
  settleUi();
  return view;
}

OverlayHost& AccountScreenTest::overlays() {
  if (!_overlays) _overlays = new OverlayHost(scheduler, &routerProvider(*container), _host.get());
  return *_overlays;
}

void AccountScreenTest::resizeHost(QSize size) {
  _host->resize(size);
  settleUi();
}

void AccountScreenTest::setLanguage(const QString& code) {
  userPrefsProvider(*container).setLanguage(code);
  _host->setLocale(QLocale(code));
  settleUi();
}

QString AccountScreenTest::language() const {
  return QLocale::languageToCode(_host->locale().language());
}

void AccountScreenTest::settleUi() {
  // One pass may not be enough: a scheduled job can post an event whose handler queues another
  // job.
  for (int i = 0; i < 3; ++i) {
    scheduler.runPending();
    QApplication::processEvents();
  }
}

void AccountScreenTest::advanceUi(core::Duration d) {
  scheduler.advance(d);
  settleUi();
}

void AccountScreenTest::click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QWidget* window = widget->window();
  // Sent to the window, not to the widget, so an overlay that covers the widget gets the click.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(window, widget->rect().center()));
  settleUi();
}

void AccountScreenTest::renew() {
  // The layer was built over the old container's router, so it goes before fresh() replaces that
  // container.
  delete _overlays;
  _overlays = nullptr;
  fresh();
}

std::uint64_t AccountScreenTest::pushAccountPage() {
  Router& router = routerProvider(*container);
  auto pushing = router.push("/ios/account");
  settleUi();
  return router.view().get().stack.back().key;
}

QString AccountScreenTest::screenshot(const QString& name) {
  settleUi();
  return saveScreenshot(*_host, name, language());
}

void AccountScreenTest::expectWholeAtEverySize(const QString& name, bool scrollsAtDefault) {
  settleUi();
  qox::app::testing::expectWholeAtEverySize(
      *_host, name, language(), [this](QSize size) { resizeHost(size); }, scrollsAtDefault);
}

}  // namespace qox::app::testing
