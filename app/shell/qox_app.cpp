#include "app/shell/qox_app.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>

#include <utility>

#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/prefs/current_app_language.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/shell/overlay_host.h"
#include "app/shell/shell_account.h"
#include "app/supervision/resume_cooldown.h"
#include "app/theme/qox_theme.h"

namespace qox::app {

QoxApp::QoxApp(Router& router, UserPrefsNotifier& prefs, ResumeCooldown& resumeCooldown,
               bool iosAccountEnabled, ShellAccount& account, EntryNotifier& entry,
               const LinkSource& deepLinks, State<std::optional<std::string>>& pendingImportLink,
               LocalizationsLookup lookup, SystemLocales systemLocales,
               RoutePresenter::PageFactory pages, QWidget* parent)
    : QWidget(parent),
      _router(router),
      _prefs(prefs),
      _resumeCooldown(resumeCooldown),
      _iosAccountEnabled(iosAccountEnabled),
      _account(account),
      _entry(entry),
      _pendingImportLink(pendingImportLink),
      _lookup(std::move(lookup)),
      _systemLocales(std::move(systemLocales)) {
  setObjectName(QStringLiteral("qox-app"));
  // A window made smaller than this (a window manager that ignores the host's fixed size) cuts
  // the view off rather than squeezing every screen below what it is laid out for.
  setMinimumSize(kMinimumSize);
  if (!_systemLocales) _systemLocales = [] { return QLocale::system().uiLanguages(); };

  _presenter = new RoutePresenter(_router, &_entry.state(), std::move(pages), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_presenter);
  // Above the pages, outside the layout: it covers the whole root view.
  _overlays = new OverlayHost(_router.scheduler(), &_router, this);
  _build();
  _prefsListener = _prefs.listen([this](const core::UserPrefs&) { _build(); });

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    _lifecycle = connect(app, &QGuiApplication::applicationStateChanged, this,
                         [this](Qt::ApplicationState state) { _onApplicationState(state); });
  }
  if (deepLinks) _links = deepLinks([this](const QUrl& uri) { _openImport(uri); });
}

QoxApp::~QoxApp() {
  disconnect(_lifecycle);
  _links.cancel();
  _prefsListener.cancel();
}

void QoxApp::_build() {
  setWindowTitle(QStringLiteral("QOX"));
  const QoxTheme& theme = qoxTheme();
  setPalette(theme.palette());
  setFont(theme.font());
  setAutoFillBackground(true);

  const QString language = _resolveLanguage();
  if (_localizations && language == _language) return;
  _localizations = _lookup(AppLocale{language, {}});
  _language = language;
  // Every view below that has no locale of its own follows, and hears of the change.
  setLocale(QLocale(language));
}

QString QoxApp::_resolveLanguage() const {
  const QString language = currentAppLanguage(_prefs.prefs(), _systemLocales());
  // Only the supported languages are offered; anything else stored reads as the first of them.
  if (!AppLocalizationsDelegate().isSupported(AppLocale{language, {}})) {
    return AppLocalizationsDelegate::supportedLanguages().front();
  }
  return language;
}

void QoxApp::_onApplicationState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    _awayHeard = true;
    return;
  }
  if (_awayHeard) didChangeAppLifecycleState(state);
}

void QoxApp::didChangeAppLifecycleState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) return;
  if (!_iosAccountEnabled) return;
  if (!_resumeCooldown.claim()) return;
  _onResumed();
}

void QoxApp::_onResumed() {
  if (_account.deletionPending()) {
    // The account reports the outcome through its own state; a failure here is only printed.
    runUnawaited([this] { return _account.checkDeletion(); },
                 QStringLiteral("shell: deletion check failed: "));
  } else {
    runUnawaited([this] { return _account.refresh(); },
                 QStringLiteral("shell: account refresh failed: "));
  }
}

void QoxApp::_openImport(const QUrl& uri) {
  // In account mode a key comes only from signing in.
  if (_iosAccountEnabled) return;
  if (uri.scheme() != QLatin1String("qox")) return;
  _entry.cancel();
  _pendingImportLink.set(uri.toString(QUrl::FullyEncoded).toStdString());
  _router.go("/key");
}

}  // namespace qox::app
