/*
 * Sets up the sign-in screen tests: it installs the theme, replaces animations and the link
 * launcher, and owns a host window that views are mounted into. Input helpers such as click, type
 * and press send Qt events to a widget and then call settleUi, so a test can check the result on
 * the next line. The fake scheduler and the Qt event loop are both drained there, because work may
 * pass from one to the other.
 */
#include "tests/app/features/signin/login_screen_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLocale>
#include <QTest>

#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/theme/qox_theme.h"
#include "tests/app/ui_kit/layout_check.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {

LoginScreenFixture::LoginScreenFixture() {
  installQoxTheme();
  // The override holds the recorder weakly, so it does not keep it alive; once the fixture has let
  // go of it, a launch answers false and records nothing.
  std::weak_ptr<Launches> recorder = launches;
  moreOverrides = [recorder](Overrides& overrides) {
    overrides.platformAnimations = std::make_shared<FakePlatformAnimations>(true);
    overrides.externalLauncher = [recorder](QUrl uri, LaunchMode) -> QCoro::Task<bool> {
      auto r = recorder.lock();
      if (!r) co_return false;
      r->opened.push_back(uri);
      co_return r->opens;
    };
  };
  useApi(api);
  host = makeScreenHost(QStringLiteral("login-test-host"));
}

LoginScreenFixture::~LoginScreenFixture() {
  // The views go while the base fixture's members still exist, and the deferred deletes are
  // delivered here instead of after teardown.
  host.reset();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* LoginScreenFixture::mount(QWidget* view, QSize size) {
  host->layout()->addWidget(view);
  host->resize(size);
  host->show();
  settleUi();
  return view;
}

IosLoginScreen* LoginScreenFixture::open(bool legal, QSize size) {
  // Deleting the previous screen also takes it out of the host's layout, so a second open does not
  // stack two screens.
  delete screen;
  screen = new IosLoginScreen(*container, legal);
  mount(screen, size);
  return screen;
}

void LoginScreenFixture::resizeHost(QSize size) {
  host->resize(size);
  settleUi();
}

void LoginScreenFixture::setLanguage(const QString& code) {
  _language = code;
  host->setLocale(QLocale(code));
  launch(userPrefsProvider(*container).setLanguage(code));
  settleUi();
}

void LoginScreenFixture::settleUi() {
  // One round can queue work for the next: a scheduled task posts an event, whose handler
  // schedules again.
  for (int i = 0; i < 3; ++i) {
    scheduler.runPending();
    QApplication::processEvents();
  }
}

void LoginScreenFixture::advanceUi(core::Duration d) {
  scheduler.advance(d);
  settleUi();
}

void LoginScreenFixture::click(QWidget* widget) {
  QWidget* window = widget->window();
  // The click goes to the native window, so Qt picks the receiving widget by position, as for a
  // real mouse.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(window, widget->rect().center()));
  settleUi();
}

void LoginScreenFixture::type(QWidget* widget, const QString& text) {
  // One key event per character, carrying the character as its text (as a keyboard layout of
  // that script sends it).
  for (const QChar c : text) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &up);
  }
  settleUi();
}

// Covers named keys such as Return, which type cannot send because its events carry Key_unknown.
void LoginScreenFixture::press(QWidget* widget, Qt::Key key) {
  QTest::keyClick(widget, key);
  settleUi();
}

QString LoginScreenFixture::screenshot(const QString& name) {
  return saveScreenshot(*host, name, _language);
}

void LoginScreenFixture::shootEverywhere(const QString& name) {
  // The loop changes both the language and the host size, so they are kept for putting back.
  const QString start = _language;
  const QSize size = host->size();
  for (const QString& code : {QStringLiteral("en"), QStringLiteral("ru")}) {
    setLanguage(code);
    expectWholeAtEverySize(*host, QStringLiteral("signin-") + name, code,
                           [this](QSize at) { resizeHost(at); });
  }
  setLanguage(start);
  resizeHost(size);
}

}  // namespace qox::app::testing
