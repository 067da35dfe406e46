// The user's road through QOX, as a program the road test lays out as <root>/QOX beside the
// helper, so the helper admits it as the app. It starts the real app (the production parts of a
// build against the local service stack) in a window and drives the real widgets by their
// object names, one step after another:
//
//   road_app STACK_LOG SCREENS EMAIL
//
// STACK_LOG is the stack's output, where the e-mailed code shows up; SCREENS the folder for a
// screenshot of each step. Each step ends with one JSON line on standard output:
//   {"step": NAME, "ok": BOOL, "detail": TEXT}
// and the program ends after the first step that fails, or after the last one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class Road {
 public:
  Road(QWidget& window, QString stackLog, QString screens, QString email)
      : _window(window),
        _stackLog(std::move(stackLog)),
        _screens(std::move(screens)),
        _email(std::move(email)) {}

  // Every step in order; false at the first that fails.
  bool run() {
    return step("start", [&] { return signInShown(); }) &&
           step("sign-in code sent", [&] { return sendCode(); }) &&
           step("signed in", [&] { return enterCode(); }) &&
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
    std::cout << Json{{"step", name}, {"ok", ok}, {"detail", _detail}}.dump() << std::endl;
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
  std::string _detail;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: road_app STACK_LOG SCREENS EMAIL\n");
    return 2;
  }
  QDir().mkpath(QString::fromLocal8Bit(argv[2]));
  qox::core::QtTimerScheduler scheduler;
  auto handoff = qox::core::MethodChannel::makePair(QStringLiteral("qox/handoff"), scheduler);
  auto system = qox::core::MethodChannel::makePair(QStringLiteral("qox/system"), scheduler);
  QWidget window;
  window.setObjectName(QStringLiteral("road-window"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(390, 760);
  window.show();
  qox::app::startApp(qox::app::AppHost(scheduler, handoff.second, system.second, std::nullopt,
                                       [layout](QWidget* view) { layout->addWidget(view); }));
  Road road(window, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
            QString::fromLocal8Bit(argv[3]));
  int status = 1;
  QTimer::singleShot(0, [&] {
    status = road.run() ? 0 : 1;
    application.quit();
  });
  application.exec();
  return status;
}
