/*
 * Builds the container a screen test runs on from fakes and virtual time, and drives the host
 * window its views are mounted in. The container is made at the first call that reaches ref(),
 * such as mount, setLanguage or overlays, so what the overrides read has to be set before that.
 * From then on a preferences listener carries the language to the host's locale. Actions such as
 * mount, resizeHost and advance end in settle(), so a test can look at the views right after them.
 */
#include "tests/app/ui_kit/screen_test.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include "app/prefs/current_app_language.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/theme/qox_theme.h"
#include "tests/app/ui_kit/layout_check.h"
#include "tests/support/build_paths.h"

namespace qox::app::testing {

QStringList RecordingAnnouncer::texts() const {
  QStringList all;
  for (const auto& a : announced) all.append(a.text);
  return all;
}

SignedInAccount::SignedInAccount()
    : _state(IosAccountState{.access = IosAccess{.email = "ana@example.org",
                                                 .key = "key",
                                                 .daysLeft = 30,
                                                 .status = "active",
                                                 .legalRequired = false}}) {}

std::unique_ptr<QWidget> makeScreenHost(const QString& objectName) {
  installQoxTheme();
  auto host = std::make_unique<QWidget>();
  host->setObjectName(objectName);
  host->setPalette(qoxTheme().palette());
  host->setFont(qoxTheme().font());
  host->setAutoFillBackground(true);
  // The layout belongs to the host. mount() adds views to it, and without margins or spacing a
  // single view gets the host's full size.
  auto* layout = new QVBoxLayout(host.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  host->setLocale(QLocale(QStringLiteral("en")));
  return host;
}

QString saveScreenshot(QWidget& host, const QString& name, const QString& language) {
  QString folder = qEnvironmentVariable("QOX_TEST_ARTIFACTS");
  if (folder.isEmpty())
    folder = QString::fromUtf8(::qox::testing::inBuild(QOX_TEST_ARTIFACTS_DEFAULT));
  folder += QStringLiteral("/screens");
  QDir().mkpath(folder);
  const QString file = QStringLiteral("%1/%2-%3-%4x%5.png")
                           .arg(folder, name, language)
                           .arg(host.width())
                           .arg(host.height());
  // A failed save marks the test as failed but does not stop it; the path is returned either way.
  EXPECT_TRUE(host.grab().save(file)) << file.toStdString();
  return file;
}

ScreenTest::ScreenTest() : _host(makeScreenHost(QStringLiteral("screen-test-host"))) {}

ScreenTest::~ScreenTest() {
  // The listener goes first because its callback touches _host. The host and the views it owns go
  // next, while the container they use is still alive.
  _language.cancel();
  _host.reset();
  // Let every operation the views started end before the container goes.
  scheduler.advance(std::chrono::minutes(10));
  scheduler.runPending();
  // processEvents() does not deliver deleteLater() requests, so they are sent by hand here; the
  // null receiver covers every object.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  _container.reset();
  scheduler.runPending();
}

AppContainer& ScreenTest::ref() {
  if (_container) return *_container;
  Overrides overrides;
  overrides.subscriptionService = service;
  overrides.subscriptionStore = store;
  overrides.prefsStore = prefsStore;
  overrides.initialUserPrefs = _prefs;
  overrides.networkMonitor = monitor;
  overrides.clashApiSecret = "Zq8mW2xR7tLp4KvN9sHd3JfB6yGc1QeA";
  overrides.tunnelEngine = [this] { return engine; };
  // No resolver here: a real lookup of the discovery name answers whenever the network lets it,
  // after the case (and the scheduler it wakes) may be gone.
  overrides.nat64Discovery = []() -> QCoro::Task<std::optional<core::Nat64Prefix>> {
    co_return std::nullopt;
  };
  overrides.platformAnimations = animations;
  overrides.systemLocales = [] { return QStringList{QStringLiteral("en-US")}; };
  if (buildFlags) overrides.buildFlags = buildFlags;
  overrides.accountState = accountState;
  overrides.preferencesFile = preferencesFile;
  // The callback does not keep the recorder alive: once it is gone, opening answers false.
  std::weak_ptr<RecordingOpener> recorder = opener;
  overrides.systemOpener = [recorder](const QUrl& uri) {
    auto r = recorder.lock();
    if (!r) return false;
    r->opened.push_back(uri);
    return r->opens;
  };
  if (moreOverrides) moreOverrides(overrides);
  _container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
  _followLanguage();
  return *_container;
}

void ScreenTest::rebuild(core::UserPrefs prefs) {
  _language.cancel();
  // The layer follows the old container's router.
  delete _overlays;
  // Cleared so that the next overlays() call makes a new layer over the new container's router.
  _overlays = nullptr;
  _container.reset();
  _prefs = std::move(prefs);
  ref();
}

void ScreenTest::_followLanguage() {
  _language = userPrefsProvider(*_container).listen(
      [this](const core::UserPrefs& prefs) {
        const QString code = currentAppLanguage(prefs, {QStringLiteral("en-US")});
        // Only the first two letters are compared: a host at en_US already matches the code en and
        // is left alone, which spares the views a needless locale change.
        if (_host->locale().name().left(2) != code) _host->setLocale(QLocale(code));
      },
      true);
}

void ScreenTest::setLanguage(const QString& code) {
  userPrefsProvider(ref()).setLanguage(code);
  settle();
}

QString ScreenTest::language() const { return QLocale::languageToCode(_host->locale().language()); }

QWidget* ScreenTest::mount(QWidget* view, QSize size) {
  ref();
  _host->layout()->addWidget(view);
  _host->resize(size);
  _host->show();
  settle();
  return view;
}

OverlayHost& ScreenTest::overlays() {
  if (!_overlays) _overlays = new OverlayHost(scheduler, &routerProvider(ref()), _host.get());
  return *_overlays;
}

void ScreenTest::resizeHost(QSize size) {
  _host->resize(size);
  settle();
}

void ScreenTest::settle() {
  // Queued work can post events and events can queue work, so the two take turns. Three rounds is
  // a fixed limit; a longer chain needs another settle().
  for (int i = 0; i < 3; ++i) {
    scheduler.runPending();
    QApplication::processEvents();
  }
}

void ScreenTest::advance(core::Duration d) {
  scheduler.advance(d);
  settle();
}

void ScreenTest::click(QWidget* widget, QPoint at) {
  // The point (-1, -1) stands for the centre: in a 100x40 widget the click lands at (49, 19).
  if (at == QPoint(-1, -1)) at = widget->rect().center();
  QWidget* window = widget->window();
  // Through the window, as a user's click: whatever lies on top at the point takes it.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(window, at));
  QApplication::processEvents();
}

QAccessibleInterface* ScreenTest::accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

QColor ScreenTest::pixel(QPoint at) {
  // The grabbed image is in device pixels: at a ratio of 2 the host point (10, 5) is read at (20,
  // 10).
  const QImage image = _host->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
}

QString ScreenTest::screenshot(const QString& name) {
  return saveScreenshot(*_host, name, language());
}

void ScreenTest::expectWholeAtEverySize(const QString& name, bool scrollsAtDefault) {
  // As the user sees it: what the views posted has been delivered before the window paints.
  settle();
  // The qualified name reaches the free function, since the plain one would find this method
  // again. Resizing goes through resizeHost() so that the views settle before each check.
  qox::app::testing::expectWholeAtEverySize(
      *_host, name, language(), [this](QSize size) { resizeHost(size); }, scrollsAtDefault);
}

}  // namespace qox::app::testing
