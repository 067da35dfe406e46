#include "app/shell/app_pages.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "app/features/account/ios_account_screen.h"
#include "app/features/consent/consent_screen.h"
#include "app/features/loading/loading_screen.h"
#include "app/features/menu/menu_sheet.h"
#include "app/features/report/report_screen.h"
#include "app/features/signin/ios_login_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/shell/route_page.h"
#include "app/state/app_container.h"
#include "app/state/entry_notifier.h"
#include "app/state/route_actions.h"
#include "app/state/router.h"
#include "app/state/run_unawaited.h"
#include "app/state/user_prefs_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/views/language_pair.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/sheet_frame.h"

namespace qox::app {

namespace {

constexpr double kWordmarkHeight = 56;

// The home page's menu button until the home screen takes its place: it opens the menu sheet,
// whose key change goes to the key screen.
class MenuButton final : public QoxButton {
 public:
  MenuButton(AppContainer& ref, QWidget* parent) : QoxButton(ButtonKind::outlined, {}, parent) {
    setObjectName(QStringLiteral("home-menu-button"));
    _label();
    AppContainer* container = &ref;
    connect(this, &QAbstractButton::clicked, this, [this, container] {
      runUnawaited(
          [this, container] {
            return showMenuSheet(*container, *this,
                                 [container] { container->routerProvider().go("/key"); });
          },
          QStringLiteral("home: the menu failed: "));
    });
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LocaleChange) _label();
    QoxButton::changeEvent(event);
  }

 private:
  void _label() {
    const AppLocalizations& l = localizationsOf(*this);
    setText(l.pick("Menu", "Меню"));
    setAccessibleName(l.pick("Open menu", "Открыть меню"));
  }
};

QWidget* placeholder(AppContainer& ref, const RouterPage& page, RoutePresenter& presenter) {
  const auto key = page.key;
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
  if (page.path() == "/") row->addWidget(new MenuButton(ref, header), 0, Qt::AlignTop);
  auto* column = qobject_cast<QVBoxLayout*>(widget->layout());
  column->setContentsMargins(0, 0, 0, 24);
  column->insertWidget(0, header);
  column->insertWidget(1,
                       new QoxWordmark(kWordmarkHeight, qoxTheme().colorScheme.onSurface, widget),
                       0, Qt::AlignHCenter);
  widget->label()->setFont(qoxTheme().text(TextRole::bodyMedium).font());
  return widget;
}

// A sheet route's stand-in: the common sheet frame titled with the route's path, which its close
// control and the margins beside it close as they will close the finished sheet.
QWidget* sheetPlaceholder(const RouterPage& page) {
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
        runUnawaited([actions, key] { return actions->acceptConsent(key); },
                     QStringLiteral("router: consent not recorded: "));
      },
      [actions] { actions->declineConsent(); });
}

}  // namespace

RoutePresenter::PageFactory appPages(AppContainer& ref) {
  auto actions = std::make_shared<RouteActions>(
      ref.routerProvider(), [&ref] { return ref.userPrefsProvider().acceptDataConsent(); },
      [&ref] { ref.entryProvider().cancel(); });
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
      auto* screen = new ReportScreen(ref, ref.diagReportProvider(), [owner, key] {
        if (owner) owner->complete(key);
      });
      screen->setObjectName(RoutePage::objectNameFor(*page.route));
      return screen;
    }
    const RouteScreen screen = page.route->screen;
    if (screen == RouteScreen::iosLogin || screen == RouteScreen::nativeLegal) {
      auto* login = new IosLoginScreen(ref, screen == RouteScreen::nativeLegal);
      login->setObjectName(RoutePage::objectNameFor(*page.route));
      return login;
    }
    return placeholder(ref, page, presenter);
  };
}

}  // namespace qox::app
