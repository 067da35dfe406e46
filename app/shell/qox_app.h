#pragma once

#include <QMetaObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/container/state.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/shell/route_presenter.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class EntryNotifier;
class OverlayHost;
class ResumeCooldown;
class Router;
class ShellAccount;
class UserPrefsNotifier;

// The app's root view. It builds the routed app (title "QOX", the one theme, the language, the
// router's pages under the layer of dialogs and sheets), does the account's resume work when the
// app comes back to the foreground, and takes every incoming link of the merged link stream, of
// which it is the only listener. Everything it is given must outlive it; it runs on the UI thread.
class QoxApp : public QWidget {
 public:
  // The smallest window every screen is laid out for, and the view's own minimum size: the
  // narrowest phone width the narrow layouts were made for, and the height at which the home
  // screen's ball reaches its floor of 200 px.
  static constexpr QSize kMinimumSize{320, 500};

  using Link = std::function<void(const QUrl&)>;
  // Listens to the merged link stream; the answer ends the listen.
  using LinkSource = std::function<core::Subscription(Link listener)>;
  using LocalizationsLookup = std::function<std::unique_ptr<AppLocalizations>(const AppLocale&)>;
  // The system's preferred locale names, most preferred first ("ru-RU", "en").
  using SystemLocales = std::function<QStringList()>;

  // iosAccountEnabled is the account mode (sign-in by e-mail). pendingImportLink is where an
  // import link waits for the key screen. Without systemLocales the system's own are read.
  QoxApp(Router& router, UserPrefsNotifier& prefs, ResumeCooldown& resumeCooldown,
         bool iosAccountEnabled, ShellAccount& account, EntryNotifier& entry,
         const LinkSource& deepLinks, State<std::optional<std::string>>& pendingImportLink,
         LocalizationsLookup lookup, SystemLocales systemLocales = {},
         RoutePresenter::PageFactory pages = {}, QWidget* parent = nullptr);
  ~QoxApp() override;
  QoxApp(const QoxApp&) = delete;
  QoxApp& operator=(const QoxApp&) = delete;

  // The localisation object of the current language.
  const AppLocalizations& localizations() const { return *_localizations; }
  // "en" or "ru".
  const QString& language() const { return _language; }
  RoutePresenter& presenter() const { return *_presenter; }
  // The layer of dialogs and sheets above the pages.
  OverlayHost& overlays() const { return *_overlays; }

  // The app's state changed; becoming active again is a resume.
  void didChangeAppLifecycleState(Qt::ApplicationState state);

 private:
  void _build();
  QString _resolveLanguage() const;
  void _onApplicationState(Qt::ApplicationState state);
  void _onResumed();
  void _openImport(const QUrl& uri);

  Router& _router;
  UserPrefsNotifier& _prefs;
  ResumeCooldown& _resumeCooldown;
  const bool _iosAccountEnabled;
  ShellAccount& _account;
  EntryNotifier& _entry;
  State<std::optional<std::string>>& _pendingImportLink;
  LocalizationsLookup _lookup;
  SystemLocales _systemLocales;

  QString _language;
  std::unique_ptr<AppLocalizations> _localizations;
  RoutePresenter* _presenter = nullptr;
  OverlayHost* _overlays = nullptr;
  // The app was seen in the background since the shell was built. Until then an activation is
  // the start's own (the window's first activation), not a return to the foreground.
  bool _awayHeard = false;
  QMetaObject::Connection _lifecycle;
  core::Subscription _prefsListener;
  core::Subscription _links;
};

}  // namespace qox::app
