// The user's road through QOX, as a program the road test lays out as <root>/QOX beside the
// helper, so the helper admits it as the app. It starts the real app (the production parts of a
// build against the local service stack) in a window and drives the real widgets by their
// object names, one step after another:
//
//   road_app PART STACK_LOG SCREENS EMAIL HELPER_STATE
//
// PART "road" runs from the first start (sign-in) to the problem report; PART "update" is a
// later start with the saved session, which finds a newer release and installs it; PART
// "relaunched" is the start of the new build the update makes; PART "legal" a start after the
// service made the account owe a new acceptance of its terms; PART "key" a first start of the
// app without account sign-in (the access-key road, with the key and the import link the stack
// printed). STACK_LOG is the stack's output, where the e-mailed code, the access key and the import
// link show up; SCREENS the folder for a screenshot of each step; HELPER_STATE the helper's data
// folder, where the installer it runs leaves its record. Each step ends with one JSON line on
// standard output:
//   {"step": NAME, "ok": BOOL, "detail": TEXT}
// and the program ends after the first step that fails, or after the last one.
//
// The update starts the app again without arguments, with the environment of the app it
// replaces: started so, the program reads its part and arguments from QOX_ROAD_RELAUNCH, a JSON
// object {"steps": FILE, "args": [PART, STACK_LOG, SCREENS, EMAIL, HELPER_STATE]}, and writes
// its step lines to FILE (its pid first, as {"pid": N}).
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/config/license_registry.h"
#include "app/entry/production_parts.h"
#include "app/entry/program_entry.h"
#include "app/theme/qox_theme.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The production parts of a build without account sign-in: everything as the app builds it,
// with the account flag off, as a build with QOX_IOS_ACCOUNT_ENABLED=OFF has it.
class AccountOffParts final : public qox::app::ProgramParts {
 public:
  explicit AccountOffParts(qox::app::AppHost host) : _parts(std::move(host)) {}

  void registerEngineLicense(qox::app::LicenseRegistry& registry) override {
    _parts.registerEngineLicense(registry);
  }
  std::shared_ptr<qox::core::SubscriptionStore> makeSubscriptionStore() override {
    return _parts.makeSubscriptionStore();
  }
  QCoro::Task<std::string> ensureDeviceId(qox::core::SubscriptionStore& store) override {
    return _parts.ensureDeviceId(store);
  }
  QCoro::Task<std::string> ensureClashSecret(qox::core::SubscriptionStore& store) override {
    return _parts.ensureClashSecret(store);
  }
  std::shared_ptr<qox::app::PrefsStore> makePrefsStore() override {
    return _parts.makePrefsStore();
  }
  std::shared_ptr<qox::app::PlainKeyValueFile> makePreferencesFile() override {
    return _parts.makePreferencesFile();
  }
  std::shared_ptr<qox::app::NetworkMonitor> makeNetworkMonitor() override {
    return _parts.makeNetworkMonitor();
  }
  std::shared_ptr<qox::core::EventJournal> makeEventJournal() override {
    return _parts.makeEventJournal();
  }
  qox::core::CatalogTrustStore catalogKeys() override { return _parts.catalogKeys(); }
  std::shared_ptr<qox::core::ManifestClient> makeManifestClient(
      qox::core::CatalogTrustStore trust, qox::core::DeviceIdentity device,
      qox::core::EventJournal& journal) override {
    return _parts.makeManifestClient(std::move(trust), std::move(device), journal);
  }
  std::shared_ptr<qox::core::SubscriptionService> makeSubscriptionProvider(
      qox::core::ManifestClient& client, qox::core::SubscriptionStore& store) override {
    return _parts.makeSubscriptionProvider(client, store);
  }
  qox::core::EventStream<QUrl>& platformLinks() override { return _parts.platformLinks(); }
  QCoro::Task<std::optional<QUrl>> initialLink() override { return _parts.initialLink(); }
  std::shared_ptr<qox::app::HandoffLinks> makeHandoffLinks() override {
    return _parts.makeHandoffLinks();
  }
  void completeOverrides(qox::app::Overrides& overrides) override {
    _parts.completeOverrides(overrides);
    qox::app::BuildFlags flags;
    flags.iosAccountEnabled = false;
    overrides.buildFlags = flags;
  }
  void showRootView(qox::app::AppContainer& container) override { _parts.showRootView(container); }

 private:
  qox::app::ProductionParts _parts;
};

class Road {
 public:
  Road(QWidget& window, QString stackLog, QString screens, QString email, QString helperState,
       std::ostream& out, std::shared_ptr<qox::core::MethodChannel> runnerHandoff)
      : _window(window),
        _stackLog(std::move(stackLog)),
        _screens(std::move(screens)),
        _email(std::move(email)),
        _helperState(std::move(helperState)),
        _out(out),
        _runnerHandoff(std::move(runnerHandoff)) {}

  // Every step of the part in order; false at the first that fails.
  bool run(const QString& part) {
    if (part == QLatin1String("relaunched")) {
      return step("relaunched", [&] { return restarted(); }) &&
             step("reconnected", [&] { return reconnectedByItself(); }) &&
             step("no update offered", [&] { return noUpdateOffered(); }) &&
             step("build shown", [&] { return buildShown(); });
    }
    if (part == QLatin1String("legal")) {
      return step("legal asked", [&] { return legalAsked(); }) &&
             step("legal accepted", [&] { return acceptLegal(); });
    }
    if (part == QLatin1String("key")) {
      return step("key asked", [&] { return keyAsked(); }) &&
             step("key accepted", [&] { return enterKey(); }) &&
             step("key consent accepted", [&] { return acceptConsent(); }) &&
             step("key connected", [&] { return connected(); }) &&
             step("import link accepted", [&] { return importLink(); });
    }
    if (part == QLatin1String("update")) {
      return step("restarted", [&] { return restarted(); }) &&
             step("update offered", [&] { return updateOffered(); }) &&
             step("reconnected", [&] { return reconnect(); }) &&
             step("update handed over", [&] { return installUpdate(); });
    }
    return step("start", [&] { return signInShown(); }) &&
           step("sign-in code sent", [&] { return sendCode(); }) &&
           step("signed in", [&] { return enterCode(); }) &&
           step("consent accepted", [&] { return acceptConsent(); }) &&
           step("connected", [&] { return connected(); }) &&
           step("session ticks", [&] { return sessionTicks(); }) &&
           step("location picked", [&] { return pickLocation(); }) &&
           step("disconnected", [&] { return disconnect(); }) &&
           step("report sent", [&] { return sendReport(); });
  }

 private:
  template <typename T = QWidget>
  T* find(const char* name) const {
    T* found = _window.findChild<T*>(QString::fromLatin1(name));
    return found != nullptr && found->isVisible() ? found : nullptr;
  }
  // Waits (on the real event loop) until the widget is shown.
  template <typename T = QWidget>
  T* await(const char* name, std::chrono::milliseconds limit = 20s) {
    T* found = nullptr;
    qox::testing::runUntil([&] { return (found = find<T>(name)) != nullptr; }, limit);
    return found;
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return qox::testing::runUntil(done, limit);
  }
  void click(QWidget* widget) {
    QTest::mouseClick(_window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(&_window, widget->rect().center()));
    QApplication::processEvents();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QTest::qWait(20);
    }
  }

  bool step(const char* name, const std::function<bool()>& body) {
    _detail.clear();
    const bool ok = body();
    settle();
    QString file = QString::fromLatin1(name).replace(' ', '-');
    file = QStringLiteral("%1/road-%2-en-%3x%4.png")
               .arg(_screens, file)
               .arg(_window.width())
               .arg(_window.height());
    _window.grab().save(file);
    _out << Json{{"step", name}, {"ok", ok}, {"detail", _detail}}.dump() << std::endl;
    // The event loop turns once between the screenshot and the next step, so a probe of the
    // UI thread tells the driver's own work from the app's.
    QTest::qWait(10);
    return ok;
  }
  bool fail(std::string why) {
    _detail = std::move(why);
    return false;
  }

  // The last code the stack e-mailed to the address.
  std::optional<QString> mailedCode() const {
    QFile log(_stackLog);
    if (!log.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString prefix = QStringLiteral("qox-stack: code sign-in %1 ").arg(_email.toLower());
    std::optional<QString> code;
    for (const QByteArray& raw : log.readAll().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(prefix)) code = line.mid(prefix.size());
    }
    return code;
  }

  bool signInShown() {
    if (!await("ios-login-email", 30s)) return fail("the sign-in screen did not show");
    return true;
  }

  bool sendCode() {
    auto* email = find("ios-login-email")->findChild<QLineEdit*>();
    if (email == nullptr) return fail("no address field");
    email->setFocus();
    QTest::keyClicks(email, _email);
    QWidget* consent = find("ios-login-consent");
    if (consent == nullptr) return fail("no consent row");
    click(consent);
    QWidget* send = find("ios-login-primary");
    if (send == nullptr || !send->isEnabled()) return fail("the send button is not enabled");
    click(send);
    if (!await("ios-login-code")) return fail("no code field after sending");
    if (!until([&] { return mailedCode().has_value(); })) return fail("the stack sent no code");
    return true;
  }

  bool enterCode() {
    auto* code = find("ios-login-code")->findChild<QLineEdit*>();
    if (code == nullptr) return fail("no code line");
    code->setFocus();
    QTest::keyClicks(code, *mailedCode());
    QTest::keyClick(code, Qt::Key_Return);
    if (!await("home-menu-button", 30s)) return fail("home did not show after the code");
    return true;
  }

  QString orbLabel() const {
    const auto* label = find<QLabel>("home-orb-label");
    return label != nullptr ? label->text() : QString();
  }
  void tapOrb() {
    QWidget* orb = find("orb-scene");
    if (orb != nullptr) click(orb);
  }

  // The first tap asks for the data consent; accepting it goes back home and connects.
  bool acceptConsent() {
    if (!await("orb-scene")) return fail("no ball on the home screen");
    if (!until([&] { return find("home-input-blocker") == nullptr; })) {
      return fail("the home screen keeps blocking input");
    }
    tapOrb();
    QWidget* accept = await("consent-accept");
    if (accept == nullptr) return fail("the first tap did not ask for the data consent");
    click(accept);
    if (!await("orb-scene")) return fail("the consent did not lead back home");
    return true;
  }

  bool connected() {
    if (!until([&] { return orbLabel() == QLatin1String("Connected"); }, 40s)) {
      // A consent that leaves the tunnel off needs the tap the user gave at first.
      if (orbLabel() == QLatin1String("Disconnected")) tapOrb();
      if (!until([&] { return orbLabel() == QLatin1String("Connected"); }, 40s)) {
        return fail("the ball says \"" + orbLabel().toStdString() + "\"");
      }
    }
    return true;
  }

  // What a screen reader reads of a widget.
  static QString spoken(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (accessible == nullptr) return {};
    return accessible->text(QAccessible::Name) + QLatin1Char(' ') +
           accessible->text(QAccessible::Description);
  }

  // The clock paints the elapsed time (its accessible name is only its label): it ticks when
  // its pixels change.
  bool sessionTicks() {
    QWidget* clock = await("session-clock");
    if (clock == nullptr) return fail("no session clock");
    const QImage first = clock->grab().toImage();
    if (!until([&] { return clock->grab().toImage() != first; }, 5s)) {
      return fail("the session clock does not tick");
    }
    return true;
  }

  bool pickLocation() {
    QWidget* card = find("country-card");
    if (card == nullptr) return fail("no location card");
    click(card);
    if (!await("server-sheet")) return fail("the location sheet did not open");
    QWidget* frankfurt = nullptr;
    until([&] {
      for (QWidget* row : _window.findChildren<QWidget*>("server-sheet-location")) {
        for (const QLabel* label : row->findChildren<QLabel*>()) {
          if (row->isVisible() && label->text().contains(QLatin1String("Frankfurt"))) {
            frankfurt = row;
          }
        }
      }
      return frankfurt != nullptr;
    });
    if (frankfurt == nullptr) return fail("the sheet lists no Frankfurt");
    click(frankfurt);
    if (!until([&] { return find("server-sheet") == nullptr && find("scrim") == nullptr; })) {
      return fail("the sheet stays open after the pick");
    }
    // The card paints its texts; a screen reader hears them through its accessible name.
    if (!until([&] {
          QWidget* now = find("country-card");
          return now != nullptr && spoken(now).contains(QLatin1String("Frankfurt"));
        })) {
      QWidget* now = find("country-card");
      return fail("the card says \"" + (now ? spoken(now) : QString()).toStdString() + "\"");
    }
    if (!until([&] { return orbLabel() == QLatin1String("Connected"); }, 40s)) {
      return fail("after the pick the ball says \"" + orbLabel().toStdString() + "\"");
    }
    return true;
  }

  bool disconnect() {
    tapOrb();
    if (!until([&] { return orbLabel() == QLatin1String("Disconnected"); }, 20s)) {
      return fail("the ball says \"" + orbLabel().toStdString() + "\"");
    }
    return true;
  }

  // A later start with the saved session goes straight home.
  bool restarted() {
    if (!await("orb-scene", 30s)) return fail("the second start shows no home");
    if (find("ios-login-email") != nullptr) return fail("the second start asks to sign in");
    return true;
  }

  // The start refreshed the catalog, which now offers a newer release; home shows it once it
  // is downloaded.
  bool updateOffered() {
    if (!await("update-banner-action", 60s)) return fail("home shows no update");
    const auto* message = find<QLabel>("update-banner-message");
    if (message != nullptr) _detail = message->text().toStdString();
    return true;
  }

  QAbstractButton* buttonSaying(const char* text) const {
    for (QAbstractButton* button : _window.findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->text() == QLatin1String(text)) return button;
    }
    return nullptr;
  }

  // The update's dialog is put off for later, then the ball connects again.
  bool reconnect() {
    if (await("update-window", 5s) != nullptr) {
      QAbstractButton* later = buttonSaying("Later");
      if (later == nullptr) return fail("the update dialog has no Later");
      click(later);
      if (!until([&] { return find("update-window") == nullptr && find("scrim") == nullptr; })) {
        return fail("the update dialog stays open");
      }
    }
    if (!until([&] { return find("home-input-blocker") == nullptr; })) {
      return fail("the home screen keeps blocking input");
    }
    if (orbLabel() != QLatin1String("Connected")) tapOrb();
    if (!until([&] { return orbLabel() == QLatin1String("Connected"); }, 40s)) {
      return fail("the ball says \"" + orbLabel().toStdString() + "\"");
    }
    return true;
  }

  // The banner's action hands the downloaded release to the helper, which copies the installer
  // into its own folder and starts it; the app then ends, and the installer, which waits for
  // that, lays the new build over it.
  bool installUpdate() {
    QAbstractButton* action = find<QAbstractButton>("update-banner-action");
    if (action == nullptr) return fail("no action installs the update");
    click(action);
    const QDir updates(_helperState + QStringLiteral("/updates"));
    if (!until([&] { return updates.exists(QStringLiteral("QOX-update.exe")); }, 60s)) {
      QStringList shown;
      for (const QLabel* label : _window.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) shown.append(label->text());
      }
      return fail("the installer never ran; shown: " + shown.join(" | ").toStdString());
    }
    _detail =
        "the helper started " + updates.filePath(QStringLiteral("QOX-update.exe")).toStdString();
    return true;
  }

  // The start after the update: the new build takes the reconnect marker and connects by itself.
  bool reconnectedByItself() {
    if (!until([&] { return orbLabel() == QLatin1String("Connected"); }, 40s)) {
      return fail("the ball says \"" + orbLabel().toStdString() + "\"");
    }
    return true;
  }

  // The catalog still offers the release just installed, which is this build: nothing to offer.
  bool noUpdateOffered() {
    const bool offered = until(
        [&] { return find("update-banner-action") != nullptr || find("update-window") != nullptr; },
        3s);
    if (offered) return fail("home offers an update again");
    return true;
  }

  // Menu, help, licences: the build the page names.
  bool buildShown() {
    click(find("home-menu-button"));
    QWidget* help = await("menu-help");
    if (help == nullptr) return fail("the menu has no help row");
    click(help);
    QWidget* licences = await("help-licenses");
    if (licences == nullptr) return fail("the help sheet has no licences row");
    click(licences);
    const auto* version = await<QLabel>("licenses-app-version");
    if (version == nullptr) return fail("the licences page shows no version");
    _detail = version->text().toStdString();
    return true;
  }

  QString primaryLabel() const {
    const auto* primary = find<QAbstractButton>("ios-login-primary");
    return primary != nullptr ? primary->text() : QString();
  }

  // The start refreshes the account, which now owes an acceptance: the legal screen.
  bool legalAsked() {
    if (!until([&] { return primaryLabel() == QLatin1String("Accept and continue"); }, 30s)) {
      return fail("no legal screen; the primary button says \"" + primaryLabel().toStdString() +
                  "\"");
    }
    if (find("ios-login-code") != nullptr) return fail("the legal screen asks for a code");
    return true;
  }

  bool acceptLegal() {
    QWidget* consent = find("ios-login-consent");
    if (consent == nullptr) return fail("no consent row");
    click(consent);
    auto* accept = find<QAbstractButton>("ios-login-primary");
    if (accept == nullptr || !accept->isEnabled()) return fail("the accept button is not enabled");
    click(accept);
    if (!await("home-menu-button", 30s)) return fail("home did not show after the acceptance");
    return true;
  }

  // The last line of the stack's output that starts with the prefix, after it.
  std::optional<QString> stackLine(const QString& prefix) const {
    QFile log(_stackLog);
    if (!log.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<QString> found;
    for (const QByteArray& raw : log.readAll().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(prefix)) found = line.mid(prefix.size());
    }
    return found;
  }

  // Without account sign-in and with nothing stored, the app asks for a key.
  bool keyAsked() {
    if (!await("key-field", 30s)) return fail("the first start shows no key screen");
    return true;
  }

  bool enterKey() {
    const auto key = stackLine(QStringLiteral("qox-stack: access key "));
    if (!key) return fail("the stack printed no access key");
    auto* field = find<QLineEdit>("key-field");
    field->setFocus();
    QTest::keyClicks(field, *key);
    QWidget* connect = find("key-connect");
    if (connect == nullptr || !connect->isEnabled()) return fail("no Connect on the key screen");
    click(connect);
    if (!await("orb-scene", 40s)) {
      const auto* error = find<QLabel>("key-error");
      return fail("the key led nowhere: " + (error ? error->text().toStdString() : std::string()));
    }
    return true;
  }

  // An import link handed over from a second start: the key screen shows it replacing the key
  // in use, and Connect takes it.
  bool importLink() {
    const auto link = stackLine(QStringLiteral("qox-stack: import link "));
    if (!link) return fail("the stack printed no import link");
    [](std::shared_ptr<qox::core::MethodChannel> channel, QString text) -> QCoro::Task<> {
      try {
        co_await channel->invokeMethod(QStringLiteral("link"), text);
      } catch (const std::exception&) {
      }
    }(_runnerHandoff, *link);
    if (!await("key-keep-current", 20s)) return fail("the link did not lead to the key screen");
    QWidget* connect = await("key-connect");
    if (connect == nullptr || !until([&] { return connect->isEnabled(); })) {
      return fail("no Connect for the link");
    }
    click(connect);
    if (!until([&] { return find("key-screen") == nullptr && find("orb-scene") != nullptr; },
               40s)) {
      const auto* error = find<QLabel>("key-error");
      return fail("the link was not taken: " +
                  (error ? error->text().toStdString() : std::string()));
    }
    return true;
  }

  bool stackSaid(const QString& prefix) const {
    QFile log(_stackLog);
    if (!log.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& raw : log.readAll().split('\n')) {
      if (QString::fromUtf8(raw).startsWith(prefix)) return true;
    }
    return false;
  }

  bool sendReport() {
    click(find("home-menu-button"));
    QWidget* help = await("menu-help");
    if (help == nullptr) return fail("the menu has no help row");
    click(help);
    QWidget* report = await("help-report");
    if (report == nullptr) return fail("the help sheet has no report row");
    click(report);
    QWidget* comment = await("report-comment");
    if (comment == nullptr) return fail("the report screen did not show");
    comment->setFocus();
    QTest::keyClicks(comment, QStringLiteral("Road test: it does not connect."));
    QWidget* send = await("report-send");
    if (send == nullptr) return fail("no send button on the report screen");
    if (!until([&] { return send->isEnabled(); })) return fail("the send button stays disabled");
    // The menu's sheets close with their motion; the page under them takes input after.
    if (!until([&] { return find("scrim") == nullptr; })) return fail("a sheet stays open");
    // A tap while the page still restores its stored attempt is dropped, as a user would find:
    // tap again until the button turns busy (or the report has already landed).
    for (int tap = 0; tap < 5 && send->isEnabled() && !reportLine(); ++tap) {
      click(send);
      until([&] { return !send->isEnabled() || reportLine().has_value(); }, 1s);
    }
    if (!until([&] { return reportLine().has_value(); }, 45s)) {
      QStringList shown;
      for (const QLabel* label : _window.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) shown.append(label->text());
      }
      return fail("the stack took no report; shown: " + shown.join(" | ").toStdString());
    }
    _detail = reportLine()->toStdString();
    return true;
  }

  std::optional<QString> reportLine() const {
    QFile log(_stackLog);
    if (!log.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& raw : log.readAll().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(QLatin1String("qox-stack: report "))) return line;
    }
    return std::nullopt;
  }

  QWidget& _window;
  QString _stackLog;
  QString _screens;
  QString _email;
  QString _helperState;
  std::ostream& _out;
  std::shared_ptr<qox::core::MethodChannel> _runnerHandoff;
  std::string _detail;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  std::ofstream steps;
  std::ostream* out = &std::cout;
  // Started again by the update: the part and its arguments come from the environment.
  if (args.isEmpty()) {
    const char* relaunch = std::getenv("QOX_ROAD_RELAUNCH");
    const Json given = Json::parse(relaunch != nullptr ? relaunch : "", nullptr, false);
    if (!given.is_object() || !given.contains("steps") || !given.contains("args")) {
      std::fprintf(stderr, "road_app: started without arguments and without QOX_ROAD_RELAUNCH\n");
      return 2;
    }
    steps.open(given["steps"].get<std::string>(), std::ios::app);
    out = &steps;
    for (const Json& arg : given["args"])
      args.append(QString::fromStdString(arg.get<std::string>()));
    ::unsetenv("QOX_ROAD_RELAUNCH");
    steps << Json{{"pid", ::getpid()}}.dump() << std::endl;
  }
  if (args.size() != 5) {
    std::fprintf(stderr,
                 "usage: road_app road|update|relaunched|legal|key|idle STACK_LOG SCREENS EMAIL "
                 "HELPER_STATE\n");
    return 2;
  }
  const QString part = args[0];
  QDir().mkpath(args[2]);
  qox::core::QtTimerScheduler scheduler;
  auto handoff = qox::core::MethodChannel::makePair(QStringLiteral("qox/handoff"), scheduler);
  auto system = qox::core::MethodChannel::makePair(QStringLiteral("qox/system"), scheduler);
  // The runner's end of the hand-over: nothing queued at the start; links come later.
  handoff.first->setMethodCallHandler([](qox::core::MethodCall call) -> QCoro::Task<QVariant> {
    if (call.method != QLatin1String("ready")) throw qox::core::MethodNotImplemented{};
    co_return QVariant(QVariantList{});
  });
  QWidget window;
  window.setObjectName(QStringLiteral("road-window"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(390, 760);
  window.show();
  qox::app::AppHost host(scheduler, handoff.second, system.second, std::nullopt,
                         [layout](QWidget* view) { layout->addWidget(view); });
  if (part == QLatin1String("key")) {
    // As the app's own entry does: the entry lives for the whole run.
    qox::app::installQoxTheme();
    auto* entry =
        new qox::app::ProgramEntry(scheduler, std::make_unique<AccountOffParts>(std::move(host)));
    entry->run();
  } else {
    qox::app::startApp(std::move(host));
  }
  Road road(window, args[1], args[2], args[3], args[4], *out, handoff.first);
  int status = 1;
  QTimer::singleShot(0, [&] {
    status = road.run(part) ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
