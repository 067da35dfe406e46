/*
 * Runs sign-in from the first screen to the home route, with the router choosing the page and a
 * real client talking to a local account service. Each test drives the page with clicks and
 * typing, waits in until for the route or the page to change, then checks what the service
 * received and what was stored. Meanwhile the Qt log is captured, and the fixture's destructor
 * checks it for the email address and for the secrets a test has collected.
 */
#include <QLineEdit>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <mutex>

#include "app/account/ios_account_api.h"
#include "app/features/signin/login_parts.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/app_pages.h"
#include "app/shell/route_presenter.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "core/network/pinned_http_client.h"
#include "tests/app/features/signin/login_screen_fixture.h"
#include "tests/standins/account-service/account_service_standin.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_pki.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using A = IosLoginAction;

// Every line the program logs while it lives.
class LogCapture {
 public:
  // A Qt message handler is a plain function pointer, so the lambda captures nothing and the lines
  // live in static storage. They are cleared first, since the storage outlasts a single test.
  LogCapture() {
    _lines() = {};
    _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      // Qt may call the handler from any thread that logs, so appending and copying share this
      // mutex.
      const std::lock_guard<std::mutex> hold(_mutex());
      _lines().append(text);
    });
  }
  ~LogCapture() { qInstallMessageHandler(_previous); }
  static QStringList& _lines() {
    static QStringList lines;
    return lines;
  }
  static std::mutex& _mutex() {
    static std::mutex mutex;
    return mutex;
  }
  QStringList lines() const {
    const std::lock_guard<std::mutex> hold(_mutex());
    return _lines();
  }

 private:
  QtMessageHandler _previous;
};

// The screens as the router shows them, over the real account controller and the real account
// client talking TLS on loopback to the account-service stand-in.
class SignInEndToEndTest : public LoginScreenFixture {
 protected:
  // The base constructor has already set up its own api; this call puts the client of the local
  // service in its place. The members below, service among them, are initialised before this body
  // runs.
  SignInEndToEndTest() {
    useApi(standInClient());
    service.addAccount(kEmail, kKey);
    serveCatalog(kKey);
  }
  // The destructor body runs before the members are destroyed, so logs and secrets can still be
  // read. The address is matched in any letter case, a secret only exactly.
  ~SignInEndToEndTest() override {
    const QStringList lines = logs.lines();
    for (const QString& line : lines) {
      EXPECT_FALSE(line.contains(QLatin1String(kEmail), Qt::CaseInsensitive)) << line.toStdString();
      for (const QString& secret : secrets) {
        EXPECT_FALSE(line.contains(secret)) << "a secret reached the log: " << line.toStdString();
      }
    }
  }

  // A real account client of the stand-in, trusting only its root.
  std::shared_ptr<IosAccountApi> standInClient() {
    return std::make_shared<IosAccountApi>(
        scheduler, core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}), true,
        service.siteHost());
  }

  void present() {
    presenter = new RoutePresenter(routerProvider(*container), nullptr, appPages(*container));
    mount(presenter, QSize(390, 760));
  }
  IosLoginScreen* page() { return dynamic_cast<IosLoginScreen*>(presenter->currentPage()); }
  // Settles the interface before each look at the condition, and gives up with false after ten
  // seconds.
  bool until(const std::function<bool()>& done) {
    return qox::testing::runUntil(
        [&] {
          settleUi();
          return done();
        },
        10s, &scheduler);
  }
  std::string location() { return std::string(routerProvider(*container).location()); }

  LogCapture logs;
  // Filled by the tests as soon as a code or token is known; a value that is not added here is not
  // looked for in the log.
  QStringList secrets;
  // Declared before service, whose initialiser issues its server certificate from this root.
  qox::testing::TestPki root = qox::testing::TestPki::root("account service root");
  qox::testing::AccountServiceStandIn service{root.issueServer()};
  RoutePresenter* presenter = nullptr;
};

TEST_F(SignInEndToEndTest, ATypedAddressAndTheEmailedCodeLeadToTheHomeRoute) {
  present();
  ASSERT_TRUE(until([&] { return location() == "/ios/login" && page(); }));
  IosLoginScreen* screen = page();
  QLineEdit* email = screen->emailField()->edit();
  email->setFocus();
  // Spaces in front and mixed case on purpose: the code line and the service are expected to have
  // the address as kEmail.
  type(email, QStringLiteral("  User@Example.COM"));
  click(screen->consentRow());
  // Switched before the code is requested, so the request must carry the new language in
  // Accept-Language and the next step must be in Russian.
  setLanguage("ru");
  click(screen->button(A::send));
  ASSERT_TRUE(until([&] { return screen->codeField()->isVisible(); }));
  EXPECT_EQ(screen->codeLine()->text(), QString::fromUtf8("Отправили на ") + kEmail);
  const auto starts = service.requestsTo("email/start");
  ASSERT_EQ(starts.size(), 1);
  EXPECT_EQ(starts.first().header("Accept-Language"), "ru");
  const std::optional<std::string> code = service.signInCode(kEmail);
  ASSERT_TRUE(code);
  secrets.append(QString::fromStdString(*code));

  type(screen->codeField()->edit(), QString::fromStdString(*code));
  press(screen->codeField()->edit(), Qt::Key_Return);
  ASSERT_TRUE(until([&] { return location() == "/"; })) << location();
  EXPECT_EQ(presenter->currentPage()->objectName(), "page-home");
  ASSERT_TRUE(state().access);
  EXPECT_FALSE(state().access->legalRequired) << "the acceptance went with the code";
  EXPECT_EQ(storedUrl(), urlOf(kKey));
  const auto saved = savedSession();
  ASSERT_TRUE(saved);
  // The token exists only once the sign-in has finished, so it is added to the secrets here; the
  // destructor still checks the whole log for it.
  secrets.append(QString::fromStdString((*saved)["token"].get<std::string>()));
  EXPECT_EQ(service.account(kEmail)->acceptedTermsRevision, NativeLegalInput::kTermsRevision);
}

TEST_F(SignInEndToEndTest, AnAccountOwingTheAcceptanceIsAskedForItAndGoesHomeOnceAccepted) {
  // A session of an earlier run, for an account that has not accepted these revisions.
  subscribeTo(kKey);
  const std::string token = service.issueToken(kEmail);
  secrets.append(QString::fromStdString(token));
  saveSession(sessionJson(kKey, token.c_str()));
  // The session is saved before the restart, so the account layer starts with it already stored,
  // as a new run of the app would.
  restart(standInClient());
  present();
  // Waiting for busy to end matters: the button is checked next as disabled, and that must come
  // from the missing consent, not from a running request.
  ASSERT_TRUE(until([&] { return location() == "/native/legal" && page() && !page()->state().busy(); }))
      << location();
  IosLoginScreen* screen = page();
  EXPECT_EQ(screen->emailField()->edit()->text(), kEmail);
  EXPECT_FALSE(screen->button(A::acceptCurrent)->isEnabled());
  click(screen->consentRow());
  click(screen->button(A::acceptCurrent));
  ASSERT_TRUE(until([&] { return location() == "/"; })) << location();
  // Exactly one request, so the acceptance was neither skipped nor sent twice.
  EXPECT_EQ(service.requestsTo("legal/accept").size(), 1);
  EXPECT_EQ(service.account(kEmail)->acceptedDataRevision, NativeLegalInput::kDataRevision);
  EXPECT_FALSE(state().access->legalRequired);
}

}  // namespace
}  // namespace qox::app::testing
