/*
 * Checks the words the home screen shows for combinations of issue, pending action and tunnel
 * state, in English and Russian. A table holds the expected label, ball label and status for each
 * combination; one test builds a HomeView from each row, compares the three texts and checks that
 * composeStatus gives the same status when called directly. Two smaller tests call issueLabel,
 * composeStatus and IssueBlock::helpText without a view, to pin what a pending action replaces and
 * which issues have no help. The tests share nothing but constant data, so their order does not
 * matter.
 */
#include <QString>

#include <gtest/gtest.h>

#include <optional>

#include "app/config/support_links.h"
#include "app/features/home/home_status.h"
#include "app/features/home/home_view.h"
#include "app/features/home/issue_block.h"
#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

using core::TunnelState;
using I = HomeIssue;
using K = PendingKind;
using S = TunnelState;

// The wording in one language; "@H" in a status stands for the support chat's handle.
struct Words {
  // A pending action's name takes the place of the issue's: offline reads "No internet
  // connection", but "Checking your network…" while that check is pending.
  const char* label;
  // Says what using the ball would do now, so it follows the tunnel and the pending action more
  // than the issue.
  const char* ballLabel;
  // With an issue this is the label, then "VPN is off" where it applies, then the help, joined by
  // ". ". A label that ends in an ellipsis keeps it, which gives "Connecting…. VPN is off".
  const char* status;
};

// One row of the table: the three inputs of HomeView and the texts they must give in both
// languages.
struct WordingCase {
  const char* name;
  std::optional<HomeIssue> issue;
  // Independent of the tunnel state: a pending K::connecting reads "Connecting…" even while the
  // tunnel still reports disconnected.
  std::optional<PendingKind> kind;
  // With an issue, the rows expect "VPN is off" for disconnected, error and connecting, and leave
  // it out for connected and reconnecting.
  TunnelState state;
  Words en;
  Words ru;
};

// Ball label without an issue, when the tunnel is disconnected or in error.
constexpr const char* kOff = "Move outside the circle — connect VPN";
constexpr const char* kOffRu = "Выйти за круг — подключить VPN";
// Ball label on a connected tunnel, even with an issue such as serverUnavailable. The reconnecting
// issue is the exception: there the ball offers to cancel.
constexpr const char* kOn = "Return to the circle — disconnect VPN";
constexpr const char* kOnRu = "Вернуть шар в круг — отключить VPN";
// Ball label when an action is pending, when the tunnel is connecting or reconnecting, or when the
// issue is reconnecting.
constexpr const char* kCancel = "Cancel connection";
constexpr const char* kCancelRu = "Отменить подключение";
// Ball label when there is an issue, nothing is pending and the tunnel is disconnected or in
// error.
constexpr const char* kRetry = "Try connecting again";
constexpr const char* kRetryRu = "Повторить подключение";

// Rows that differ in one input show what that input decides. The connection issue, for example,
// appears with error (retry, "VPN is off"), connected (disconnect, no "VPN is off") and connecting
// (cancel, "VPN is off"). In that last row no kind is set, so the label and the help remain those
// of the issue: only a pending kind replaces the label and drops the help, not a connecting
// tunnel.
const WordingCase kCases[] = {
    {"idle",
     {},
     {},
     S::disconnected,
     {"Disconnected", kOff, "VPN is off"},
     {"Отключено", kOffRu, "VPN выключен"}},
    {"idle after an error",
     {},
     {},
     S::error,
     {"Disconnected", kOff, "VPN is off"},
     {"Отключено", kOffRu, "VPN выключен"}},
    {"connecting",
     {},
     {},
     S::connecting,
     {"Connecting…", kCancel, "Connecting…"},
     {"Подключаемся…", kCancelRu, "Подключаемся…"}},
    {"a home action pending, the tunnel still disconnected",
     {},
     K::connecting,
     S::disconnected,
     {"Connecting…", kCancel, "Connecting…"},
     {"Подключаемся…", kCancelRu, "Подключаемся…"}},
    {"connected",
     {},
     {},
     S::connected,
     {"Connected", kOn, "VPN connected"},
     {"Подключено", kOnRu, "VPN подключён"}},
    {"offline",
     I::offline,
     {},
     S::disconnected,
     {"No internet connection", kRetry,
      "No internet connection. VPN is off. Check your Wi-Fi or mobile network"},
     {"Нет подключения к интернету", kRetryRu,
      "Нет подключения к интернету. VPN выключен. Проверь Wi-Fi или мобильную сеть"}},
    {"offline while the network check runs",
     I::offline,
     K::checkingNetwork,
     S::disconnected,
     {"Checking your network…", kCancel, "Checking your network…. VPN is off"},
     {"Проверяем сеть…", kCancelRu, "Проверяем сеть…. VPN выключен"}},
    {"offline outranking a reconnecting tunnel",
     I::offline,
     {},
     S::reconnecting,
     {"No internet connection", kCancel,
      "No internet connection. Check your Wi-Fi or mobile network"},
     {"Нет подключения к интернету", kCancelRu,
      "Нет подключения к интернету. Проверь Wi-Fi или мобильную сеть"}},
    {"reconnecting",
     I::reconnecting,
     {},
     S::reconnecting,
     {"Reconnecting…", kCancel, "Reconnecting…"},
     {"Переподключаемся…", kCancelRu, "Переподключаемся…"}},
    {"held by the watchdog while connected",
     I::reconnecting,
     {},
     S::connected,
     {"Reconnecting…", kCancel, "Reconnecting…"},
     {"Переподключаемся…", kCancelRu, "Переподключаемся…"}},
    {"access not checked",
     I::servers,
     {},
     S::disconnected,
     {"Could not check access", kRetry,
      "Could not check access. VPN is off. Try again a little later or contact us @H"},
     {"Не удалось проверить доступ", kRetryRu,
      "Не удалось проверить доступ. VPN выключен. Попробуй чуть позже или напиши нам @H"}},
    {"access check pending",
     I::servers,
     K::connecting,
     S::disconnected,
     {"Connecting…", kCancel, "Connecting…. VPN is off"},
     {"Подключаемся…", kCancelRu, "Подключаемся…. VPN выключен"}},
    {"legacy check",
     I::legacyCheck,
     {},
     S::disconnected,
     {"Could not check access", kRetry,
      "Could not check access. VPN is off. The key is checked after the update.\nWe’ll retry "
      "automatically."},
     {"Не удалось проверить доступ", kRetryRu,
      "Не удалось проверить доступ. VPN выключен. Ключ проверяется после обновления.\nПовторим "
      "автоматически."}},
    {"server unavailable on a connected tunnel",
     I::serverUnavailable,
     {},
     S::connected,
     {"Server unavailable", kOn, "Server unavailable"},
     {"Сервер недоступен", kOnRu, "Сервер недоступен"}},
    {"server unavailable, disconnected",
     I::serverUnavailable,
     {},
     S::disconnected,
     {"Server unavailable", kRetry, "Server unavailable. VPN is off"},
     {"Сервер недоступен", kRetryRu, "Сервер недоступен. VPN выключен"}},
    {"server retried",
     I::serverUnavailable,
     K::connecting,
     S::connecting,
     {"Connecting…", kCancel, "Connecting…. VPN is off"},
     {"Подключаемся…", kCancelRu, "Подключаемся…. VPN выключен"}},
    {"connection failed",
     I::connection,
     {},
     S::error,
     {"Couldn’t connect", kRetry,
      "Couldn’t connect. VPN is off. Try again\nor choose another country."},
     {"Не удалось подключиться", kRetryRu,
      "Не удалось подключиться. VPN выключен. Попробуй ещё раз\nили выбери другую страну."}},
    {"a failed stop left the tunnel running",
     I::connection,
     {},
     S::connected,
     {"Couldn’t connect", kOn, "Couldn’t connect. Try again\nor choose another country."},
     {"Не удалось подключиться", kOnRu,
      "Не удалось подключиться. Попробуй ещё раз\nили выбери другую страну."}},
    {"retry of a failed connection",
     I::connection,
     {},
     S::connecting,
     {"Couldn’t connect", kCancel,
      "Couldn’t connect. VPN is off. Try again\nor choose another country."},
     {"Не удалось подключиться", kCancelRu,
      "Не удалось подключиться. VPN выключен. Попробуй ещё раз\nили выбери другую страну."}},
    {"permission",
     I::permission,
     {},
     S::disconnected,
     {"Allow the VPN connection", kRetry,
      "Allow the VPN connection. VPN is off. Tap the circle\nand allow the connection"},
     {"Разреши подключение VPN", kRetryRu,
      "Разреши подключение VPN. VPN выключен. Нажми на шар\nи разреши подключение"}},
    {"waiting for the permission",
     I::permission,
     K::waitingPermission,
     S::connecting,
     {"Waiting for permission…", kCancel, "Waiting for permission…. VPN is off"},
     {"Ожидаем разрешение…", kCancelRu, "Ожидаем разрешение…. VPN выключен"}},
    {"update required",
     I::updateRequired,
     {},
     S::disconnected,
     {"Update QOX to continue", kRetry,
      "Update QOX to continue. VPN is off. This version can no longer connect. Install the new "
      "one — it takes a minute."},
     {"Нужно обновить QOX", kRetryRu,
      "Нужно обновить QOX. VPN выключен. Эта версия больше не подключается. Установи новую — "
      "это займёт минуту."}},
    {"saved key unreadable",
     I::storage,
     {},
     S::disconnected,
     {"Saved key unreadable", kRetry,
      "Saved key unreadable. VPN is off. Open the menu and enter your key again"},
     {"Сохранённый ключ не читается", kRetryRu,
      "Сохранённый ключ не читается. VPN выключен. Открой меню и введи ключ заново"}},
    {"watchdog gave up",
     I::watchdogOff,
     {},
     S::error,
     {"Connection lost", kRetry,
      "Connection lost. VPN is off. No encryption right now.\nWe’ll reconnect automatically."},
     {"Соединение потеряно", kRetryRu,
      "Соединение потеряно. VPN выключен. Сейчас трафик не шифруется.\nПереподключимся "
      "автоматически."}},
};

// Turns a table text into the string to compare. The literals hold UTF-8, hence fromUtf8 for the
// Cyrillic and the typographic marks. The handle comes from supportHandle(), so a change of handle
// needs no edit in the table; a text without "@H" passes through unchanged.
QString expected(const char* text) {
  return QString::fromUtf8(text).replace(QStringLiteral("@H"),
                                         QStringLiteral("@") + supportHandle());
}

TEST(HomeWordingTest, EveryTextOfTheHomeScreenInBothLanguages) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  for (const auto& c : kCases) {
    // The pairs hold references, so neither the localizations nor the words are copied; both
    // outlive the loop. The first pair spells out the type, and the braces of the second rely on
    // it.
    for (const auto& [l10n, words] :
         {std::pair<const AppLocalizations&, const Words&>{en, c.en}, {ru, c.ru}}) {
      // All rows fail on the same source lines, so the trace is what tells which row and which
      // language went wrong.
      SCOPED_TRACE(std::string(c.name) + " / " + l10n.localeName().toStdString());
      const HomeView view{l10n, c.issue, c.kind, c.state};
      EXPECT_EQ(view.label(), expected(words.label));
      EXPECT_EQ(view.ballLabel(), expected(words.ballLabel));
      EXPECT_EQ(view.status(), expected(words.status));
      // Pins that the free function and the view agree, so the two cannot drift apart for the same
      // inputs.
      EXPECT_EQ(composeStatus(l10n, c.issue, c.kind, c.state), view.status());
    }
  }
}

// Runs over a handwritten list of issues, so a new HomeIssue value is covered here only once it is
// added to the list.
TEST(HomeWordingTest, APendingActionNamesItselfWhateverTheIssue) {
  const AppLocalizationsEn en;
  for (const HomeIssue issue :
       {I::updateRequired, I::permission, I::offline, I::storage, I::legacyCheck, I::servers,
        I::reconnecting, I::watchdogOff, I::connection, I::serverUnavailable}) {
    SCOPED_TRACE(std::string(homeIssueName(issue)));
    EXPECT_EQ(issueLabel(en, issue, K::checkingNetwork), "Checking your network…");
    EXPECT_EQ(issueLabel(en, issue, K::waitingPermission), "Waiting for permission…");
    EXPECT_EQ(issueLabel(en, issue, K::connecting), "Connecting…");
    // Nothing pending: every issue has a label of its own and no status carries help then.
    EXPECT_FALSE(issueLabel(en, issue, std::nullopt).isEmpty());
    // Uses a disconnected tunnel, the state in which the table expects the help to be shown when
    // nothing is pending. Here the pending action alone must remove it.
    const QString status = composeStatus(en, issue, K::connecting, S::disconnected);
    const auto help = IssueBlock::helpText(en, issue);
    // Some issues have no help, and reading an empty optional would be undefined. A help that is
    // present but empty would fail below, since every string contains the empty one.
    if (help) {
      EXPECT_FALSE(status.contains(*help)) << status.toStdString();
    }
  }
}

// No help must mean an empty optional, not an empty string: the two do not compare equal.
TEST(HomeWordingTest, IssuesThatNeedNothingOfTheUserHaveNoHelp) {
  const AppLocalizationsRu ru;
  EXPECT_EQ(IssueBlock::helpText(ru, std::nullopt), std::nullopt);
  EXPECT_EQ(IssueBlock::helpText(ru, I::reconnecting), std::nullopt);
  EXPECT_EQ(IssueBlock::helpText(ru, I::serverUnavailable), std::nullopt);
  // Shorter than the status in the table, which goes on to "или напиши нам @H". The invitation to
  // write to support is therefore added outside helpText.
  EXPECT_EQ(IssueBlock::helpText(ru, I::servers), QString::fromUtf8("Попробуй чуть позже"));
}

}  // namespace
}  // namespace qox::app
