/*
 * Turns each router page into the widget that shows it. appPages returns a factory that picks the
 * widget by the route's screen or kind, testing in a fixed order. The consent and loading screens
 * answer to one RouteActions object that the factory shares with them, the home and key screens
 * navigate through the router, and the report page and the placeholder complete their page on the
 * presenter by its key. The factory holds the container by reference, so the container must
 * outlive it.
 */
#include "app/shell/app_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "app/container/run_unawaited.h"
#include "app/features/account/ios_account_screen.h"
#include "app/features/consent/consent_screen.h"
#include "app/features/entry/entry_drop_layer.h"
#include "app/features/home/home_screen.h"
#include "app/features/key/key_screen.h"
#include "app/features/loading/loading_screen.h"
#include "app/features/report/report_screen.h"
#include "app/features/signin/ios_login_screen.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/report/report_entries.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/route_actions.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/route_page.h"
#include "app/theme/qox_theme.h"
#include "app/views/language_pair.h"
#include "app/views/qox_wordmark.h"
#include "app/views/sheet_frame.h"

namespace qox::app {

namespace {

constexpr double kAppPagesWordmarkHeight = 56;

QWidget* placeholder(AppContainer& ref, const RouterPage& page, RoutePresenter& presenter) {
  const auto key = page.key;
  // The callback may run after the presenter is gone, in which case the result is dropped. The key
  // is copied because the page is only borrowed for this call.
  QPointer<RoutePresenter> owner(&presenter);
  auto* widget = new RoutePage(page, [owner, key](PageResult result) {
    if (owner) owner->complete(key, std::move(result));
  });
  auto* header = new QWidget(widget);
  header->setObjectName(QStringLiteral("page-header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 0);
  row->addWidget(new LanguagePair(ref, header), 0, Qt::AlignLeft | Qt::AlignTop);
  row->addStretch();
  // Relies on RoutePage laying itself out with a QVBoxLayout; the cast gives null for any other
  // kind. The layout's side margins go to zero because the header brings its own 16 px.
  auto* column = qobject_cast<QVBoxLayout*>(widget->layout());
  column->setContentsMargins(0, 0, 0, 24);
  column->insertWidget(0, header);
  column->insertWidget(
      1, new QoxWordmark(kAppPagesWordmarkHeight, qoxTheme().colorScheme.onSurface, widget), 0,
      Qt::AlignHCenter);
  widget->label()->setFont(qoxTheme().text(TextRole::bodyMedium).font());
  return widget;
}

// The home screen, whose menu sends a key change to the key screen.
QWidget* homeScreen(AppContainer& ref) {
  AppContainer* container = &ref;
  // The router is looked up when the key change is asked for, not while the screen is being built.
  auto* home = new HomeScreen(ref, [container] { routerProvider(*container).go("/key"); });
  home->setObjectName(QStringLiteral("home-screen"));
  return home;
}

// The home page: the entry's drop lands in the home screen's ball.
QWidget* homePage(AppContainer& ref, const RouterPage& page) {
  // The layer wraps the home screen and carries the route's object name, since it is the page's
  // outermost widget; the screen inside keeps a name of its own.
  auto* layer = new EntryDropLayer(ref, homeScreen(ref));
  layer->setObjectName(RoutePage::objectNameFor(*page.route));
  return layer;
}

// The key page: every way out of it goes home.
QWidget* keyPage(AppContainer& ref, const RouterPage& page) {
  Router* router = &routerProvider(ref);
  auto home = [router] { router->go("/"); };
  auto* screen =
      new KeyScreen(ref, {.onAccepted = home, .onNoAccess = home, .onKeepCurrent = home});
  screen->setObjectName(RoutePage::objectNameFor(*page.route));
  return screen;
}

// A sheet route's stand-in: the common sheet frame titled with the route's path, which its close
// control and the margins beside it close as they will close the finished sheet.
QWidget* sheetPlaceholder(const RouterPage& page) {
  // The path is converted with its explicit size, so it need not end in a null character.
  auto* frame = new SheetFrame(
      QString::fromUtf8(page.path().data(), static_cast<qsizetype>(page.path().size())), {}, true);
  frame->setObjectName(RoutePage::objectNameFor(*page.route));
  return frame;
}

// The consent page: its answers are the route's actions, which outlive the page.
QWidget* consentPage(AppContainer& ref, const RouterPage& page,
                     const std::shared_ptr<RouteActions>& actions) {
  const auto key = page.key;
  return new ConsentScreen(
      ref,
      [actions, key] {
        // Accepting is asynchronous and the button does not wait for it. The inner lambda takes
        // its own share of the actions, so it does not lean on the screen's callback still
        // existing; the text is the prefix for a failure's message.
        runUnawaited([actions, key] { return actions->acceptConsent(key); },
                     QStringLiteral("router: consent not recorded: "));
      },
      [actions] { actions->declineConsent(); });
}

}  // namespace

RoutePresenter::PageFactory appPages(AppContainer& ref) {
  // The router is fetched as soon as the factory is made, while the preferences and the entry are
  // looked up each time their callback runs.
  auto actions = std::make_shared<RouteActions>(
      routerProvider(ref), [&ref] { return userPrefsProvider(ref).acceptDataConsent(); },
      [&ref] { entryProvider(ref).cancel(); });
  return [&ref, actions](const RouterPage& page, RoutePresenter& presenter) -> QWidget* {
    // Each screen takes its route's place here as it is built.
    if (page.route->screen == RouteScreen::consent) return consentPage(ref, page, actions);
    if (page.route->screen == RouteScreen::iosAccount) {
      auto* screen = new IosAccountScreen(ref, page.key);
      screen->setObjectName(RoutePage::objectNameFor(*page.route));
      return screen;
    }
    if (page.route->kind == PageKind::sheet) return sheetPlaceholder(page);
    if (page.route->screen == RouteScreen::loading) {
      auto* loading = new LoadingScreen(ref, [actions] { actions->loadingDone(); });
      loading->setObjectName(RoutePage::objectNameFor(*page.route));
      return loading;
    }
    if (page.route->screen == RouteScreen::report) {
      QPointer<RoutePresenter> owner(&presenter);
      const auto key = page.key;
      // Completes the page without a result, and does nothing once the presenter is gone.
      auto* screen = new ReportScreen(ref, diagReportProvider(ref), [owner, key] {
        if (owner) owner->complete(key);
      });
      screen->setObjectName(RoutePage::objectNameFor(*page.route));
      return screen;
    }
    const RouteScreen screen = page.route->screen;
    if (screen == RouteScreen::home) return homePage(ref, page);
    if (screen == RouteScreen::iosLogin || screen == RouteScreen::nativeLegal) {
      // One screen serves both routes; the flag is true only for the legal route.
      auto* login = new IosLoginScreen(ref, screen == RouteScreen::nativeLegal);
      login->setObjectName(RoutePage::objectNameFor(*page.route));
      return login;
    }
    if (screen == RouteScreen::key) return keyPage(ref, page);
    return placeholder(ref, page, presenter);
  };
}

}  // namespace qox::app
