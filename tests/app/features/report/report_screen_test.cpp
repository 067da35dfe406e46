// The report screen over the real report state (a secure store in a temporary folder, the
// upload client against the diagnostics stand-in), in both languages, narrow and wide.
#include "app/features/report/report_screen.h"
#include "app/routing/routing_entries.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/features/report/report_comment_field.h"
#include "app/features/report/report_disclosure.h"
#include "app/features/report/report_note.h"
#include "app/features/report/report_send_button.h"
#include "app/routing/route_table.h"
#include "app/routing/router.h"
#include "app/shell/app_pages.h"
#include "app/shell/route_presenter.h"
#include "app/theme/qox_theme.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/report/report_state_rig.h"
#include "tests/app/ui_kit/screen_test.h"
#include "tests/core/subscription/memory_account_data_store.h"
#include "tests/core/subscription/memory_subscription_store.h"

namespace qox::app::testing {
namespace {

using qox::testing::DiagScript;
using qox::testing::runUntil;

// 360 lies below the column's limit of 390 and 391 just above it; the second is the default size
// for open().
const QSize kNarrow(360, 800);
const QSize kWide(391, 800);

// Runs one screen at a time against the state held by the rig. The rig outlives the screens, so a
// test can close the page, change what is stored or scripted, and open it again. The finders below
// look widgets up in the current screen and therefore need open() first.
class ReportScreenTest : public ScreenTest {
 protected:
  // The destructor body runs before the members are destroyed, so the screen and its lease go
  // before the rig they depend on. If the screen is already gone, the pointer is null and the
  // delete does nothing.
  ~ReportScreenTest() override { delete screen.data(); }

  // Opens the page and waits until the state has looked at the stored attempt.
  ReportScreen* open(QSize size = kWide) {
    // A second open() replaces the earlier page, so widget pointers taken before it must not be
    // used afterwards.
    delete screen.data();
    // The close callback just counts, so the page stays alive after a tap on the back button and
    // can still be examined.
    screen = new ReportScreen(ref(), rig.lease(), [this] { ++closes; });
    mount(screen, size);
    EXPECT_TRUE(runUntil([this] { return !screen->report().restoring(); },
                         std::chrono::seconds(10), &scheduler));
    settle();
    return screen;
  }
  // Removes the page but leaves the rig with its service and store as they are; tests that need a
  // fresh state reset the rig themselves.
  void close() {
    delete screen.data();
    settle();
  }
  // Waits until the report state has left "sending".
  void sent() {
    // Accepts success and failure alike, so the caller checks which one it got. Called before a
    // send has begun, it would return at once; click the send button first.
    EXPECT_TRUE(runUntil(
        [this] { return !std::holds_alternative<DiagReportSending>(screen->report().current()); },
        std::chrono::seconds(10), &scheduler));
    settle();
  }

  // Looks the widget up afresh on each call, which keeps it valid after open() has replaced the
  // screen. It gives null when the name or the type does not match, and the callers use the result
  // without checking.
  template <typename T>
  T* find(const char* name) const {
    return screen->findChild<T*>(QString::fromLatin1(name));
  }
  ReportSendButton* sendButton() const { return find<ReportSendButton>("report-send"); }
  QoxButton* newReportButton() const { return find<QoxButton>("report-new"); }
  ReportNote* note() const { return find<ReportNote>("report-note"); }
  QPlainTextEdit* editor() const { return find<QPlainTextEdit>("report-comment"); }
  ReportDisclosureRow* disclosure() const {
    return find<ReportDisclosureRow>("report-disclosure");
  }
  QString text(const char* name) const { return find<StyledLabel>(name)->text(); }
  // Every text whole from the smallest window to a wide one, with the screenshots; the open
  // list is longer than a window.
  void screenshots(const QString& name) { expectWholeAtEverySize(name, screen->expanded()); }

  // Declared before the screen pointer and built on the fixture's scheduler, the same one that
  // runUntil() drives while it waits.
  ReportStateRig rig{scheduler};
  // Becomes null by itself when the widget is deleted elsewhere, which is why deleting through it
  // again does no harm.
  QPointer<ReportScreen> screen;
  int closes = 0;
};

// Walks one page through closed, open, Russian and closed again, so the list has to keep its state
// when the language changes.
TEST_F(ReportScreenTest, OpensIdleWithTheFieldAndTheClosedListInBothLanguages) {
  open();
  EXPECT_EQ(text("report-title"), "Report a problem");
  EXPECT_EQ(text("report-lead"),
            QString::fromUtf8("Describe the problem in your own words or just tap “Send”. We "
                              "attach a technical error report automatically, with no personal "
                              "data."));
  EXPECT_EQ(text("report-field-label"), QString::fromUtf8("Details · optional"));
  EXPECT_EQ(editor()->placeholderText(), "Tell us what happened");
  EXPECT_FALSE(editor()->isReadOnly());
  EXPECT_TRUE(editor()->isEnabled());
  EXPECT_EQ(sendButton()->text(), "Send");
  EXPECT_TRUE(sendButton()->isVisible());
  EXPECT_FALSE(note()->isVisible());
  EXPECT_FALSE(newReportButton()->isVisible());
  EXPECT_FALSE(find<QWidget>("report-disclosure-items")->isVisible());
  EXPECT_EQ(sendButton()->height(), ReportSendButton::kHeight);
  screenshots("report-idle");

  // The list is one button with its expanded state; a tap opens it.
  QAccessibleInterface* node = accessible(disclosure());
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), "What will be sent");
  // The texts inside the row are not exposed separately, so a screen reader finds one button and
  // not its parts.
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_TRUE(node->state().expandable);
  EXPECT_FALSE(node->state().expanded);
  click(disclosure());
  settle();
  EXPECT_TRUE(screen->expanded());
  EXPECT_TRUE(accessible(disclosure())->state().expanded);
  QWidget* items = find<QWidget>("report-disclosure-items");
  ASSERT_TRUE(items->isVisible());
  QStringList shown;
  for (const StyledLabel* label : items->findChildren<StyledLabel*>()) {
    // The bullets are labels of the same type, so they are left out before the texts are counted.
    if (label->text() != QString::fromUtf8("•")) shown.append(label->text());
  }
  EXPECT_EQ(shown.first(), "App");
  EXPECT_TRUE(shown.contains(QString::fromUtf8("Wi\u2011Fi or mobile, carrier")));
  EXPECT_TRUE(shown.contains("Not sent"));
  // Six entries of two labels make 12.
  EXPECT_EQ(shown.size(), 12) << "five items and the closing one, each a lead and a detail";
  screenshots("report-open");

  // The Russian page, list still open.
  setLanguage("ru");
  EXPECT_EQ(text("report-title"), QString::fromUtf8("Сообщить о проблеме"));
  EXPECT_EQ(editor()->placeholderText(), QString::fromUtf8("Расскажи, что случилось"));
  EXPECT_EQ(sendButton()->text(), QString::fromUtf8("Отправить"));
  EXPECT_EQ(accessible(disclosure())->text(QAccessible::Name),
            QString::fromUtf8("Что будет отправлено"));
  screenshots("report-open");
  click(disclosure());
  settle();
  EXPECT_FALSE(accessible(disclosure())->state().expanded);
  screenshots("report-idle");

  // Padding: 20 in a narrow window, 25 in a wider one; the column is at most 390 wide.
  resizeHost(kNarrow);
  EXPECT_EQ(find<QWidget>("report-title")->mapTo(screen, QPoint()).x(), 20 + 44 + 8);
  resizeHost(QSize(800, 800));
  EXPECT_LE(find<QWidget>("report-column")->width(), 390);
  // At a window width of 800 the column reaches its full 390, and 25 on either side leaves 340 for
  // the button.
  EXPECT_EQ(sendButton()->width(), 390 - 2 * 25);

  // The back button closes the page.
  EXPECT_EQ(accessible(find<QWidget>("report-back"))->text(QAccessible::Name),
            QString::fromUtf8("Назад"));
  click(find<QWidget>("report-back"));
  EXPECT_EQ(closes, 1);
}

// The limit counts UTF-16 units, as QString does, and not visible characters; an emoji outside the
// basic plane takes two.
TEST_F(ReportScreenTest, TheCommentHoldsAtMost1000UnitsAndNeverHalfAPair) {
  open();
  ReportCommentField* field = screen->commentField();
  editor()->setFocus();
  editor()->insertPlainText(QString(999, QLatin1Char('a')));
  EXPECT_EQ(field->counterText(), "999/1000");
  // A character of two units does not fit in the one unit left: none of it is kept.
  editor()->insertPlainText(QString::fromUtf8("😀"));
  // 999 + 2 would be 1001. Keeping one unit to fill the space would leave half a surrogate pair,
  // which is not a valid character.
  EXPECT_EQ(field->text(), QString(999, QLatin1Char('a')));
  // A paste in the middle keeps only what fits, and the rest stays where it was.
  QTextCursor cursor = editor()->textCursor();
  cursor.setPosition(10);
  editor()->setTextCursor(cursor);
  // One unit is free, so one of the four letters goes in: 10 a's, one b, then the other 989 a's,
  // 1000 in all.
  editor()->insertPlainText("bbbb");
  EXPECT_EQ(field->text().size(), 1000);
  // The b sits at position 10 and the old text goes on right after it, so the excess was cut from
  // the paste and not from the end of the field.
  EXPECT_EQ(field->text().mid(10, 2), "ba");
  // Typing at the limit adds nothing.
  QTest::keyClicks(editor(), "ccc");
  EXPECT_EQ(field->text().size(), 1000);
  EXPECT_FALSE(field->text().contains('c'));
  EXPECT_EQ(text("report-comment-counter"), "1000/1000");
  // It grows to six lines, then scrolls; the counter stays under it.
  screenshots("report-long-comment");
  // Taken with the full text in place; clear() has to shrink the field straight away, as no
  // settle() comes before the comparison.
  const int tall = editor()->height();
  field->clear();
  EXPECT_LT(editor()->height(), tall);
}

TEST_F(ReportScreenTest, SendsTheCommentAndShowsTheReportNumber) {
  open();
  // The service keeps its answer back until release(), which holds the page in the sending state
  // for as long as the checks need.
  rig.service.scriptPosts({DiagScript::holdHead()});
  QTest::keyClicks(editor(), "Drops at night");
  // The ring is shown only while motion is allowed, so motion is switched on before the send.
  setMotion(true);
  click(sendButton());
  // A held answer proves that the request has reached the service, and not merely that the button
  // was pressed.
  ASSERT_TRUE(runUntil([this] { return rig.service.heldAnswers() == 1; },
                       std::chrono::seconds(10), &scheduler));
  settle();
  EXPECT_EQ(sendButton()->text(), QString::fromUtf8("Sending…"));
  EXPECT_TRUE(sendButton()->busy());
  EXPECT_FALSE(sendButton()->isEnabled()) << "it cannot be pressed";
  EXPECT_TRUE(sendButton()->ringShown());
  EXPECT_FALSE(editor()->isEnabled());
  // The colours stay those of the enabled button.
  const QPoint edge = sendButton()->mapTo(&host(), QPoint(sendButton()->width() - 30, 26));
  EXPECT_EQ(pixel(edge), qoxTheme().colorScheme.primary);
  // Without motion the looping ring is not shown.
  setMotion(false);
  EXPECT_FALSE(sendButton()->ringShown());
  screenshots("report-sending");
  setLanguage("ru");
  EXPECT_EQ(sendButton()->text(), QString::fromUtf8("Отправляем…"));
  screenshots("report-sending");
  // The note is compared with English text after the release, so the language goes back first.
  setLanguage("en");

  rig.service.release();
  sent();
  ASSERT_EQ(rig.service.reports().size(), 1);
  // The expected number comes from the service's own record, which shows that the note repeats the
  // id the report was stored under.
  const QString id = rig.service.reports().first().id;
  EXPECT_EQ(rig.service.reports().first().report["comment"], "Drops at night");
  EXPECT_EQ(note()->text(), "Sent, report #" + id);
  EXPECT_FALSE(note()->error());
  EXPECT_EQ(note()->borderColor(), QColor::fromRgba(0xFF354133));
  EXPECT_FALSE(sendButton()->isVisible()) << "no further send";
  EXPECT_FALSE(newReportButton()->isVisible());
  EXPECT_FALSE(editor()->isEnabled());
  screenshots("report-sent");
  setLanguage("ru");
  EXPECT_EQ(note()->text(), QString::fromUtf8("Отправлено, номер обращения #") + id);
  screenshots("report-sent");

  // Leaving and opening the page again starts idle.
  close();
  open();
  // A finished report is not brought back: a new page offers an empty form again.
  EXPECT_TRUE(std::holds_alternative<DiagReportIdle>(screen->report().current()));
  EXPECT_TRUE(sendButton()->isVisible());
  EXPECT_TRUE(editor()->isEnabled());
}

// One failure is read in two ways. The note follows the online flag as it is now, not as it was
// when the send failed.
TEST_F(ReportScreenTest, ANetworkFailureReadsByTheOnlineFlagAndOffersTryAgain) {
  open();
  // This lasts until clearScripts(), which runs once the failure is on the page so that the later
  // retry can get through.
  rig.dropPolls();
  monitor->setOnline(false);
  settle();
  click(sendButton());
  sent();
  rig.clearScripts();
  EXPECT_EQ(note()->text(), "No internet. Check your connection and try again.");
  EXPECT_TRUE(note()->error());
  EXPECT_EQ(note()->borderColor(), QColor::fromRgba(0xFFD0A48F));
  EXPECT_EQ(note()->textColor(), QColor::fromRgba(0xFFE3BCA6));
  EXPECT_EQ(sendButton()->text(), "Try again");
  EXPECT_FALSE(newReportButton()->isVisible()) << "the unsent attempt is not replaced";
  screenshots("report-offline");
  // What a report holds, read after the failure.
  click(disclosure());
  settle();
  screenshots("report-offline-open");
  // Closed again so that the following screenshots show the note with the list shut, like the
  // first set.
  click(disclosure());
  settle();
  setLanguage("ru");
  EXPECT_EQ(note()->text(), QString::fromUtf8("Нет интернета. Проверь соединение и попробуй снова."));
  EXPECT_EQ(sendButton()->text(), QString::fromUtf8("Повторить"));
  screenshots("report-offline");

  // The same refusal while online.
  monitor->setOnline(true);
  settle();
  // Nothing was sent in between; the changed flag alone replaces the text about the connection.
  EXPECT_EQ(note()->text(), QString::fromUtf8("Не удалось отправить отчёт"));
  setLanguage("en");
  EXPECT_EQ(note()->text(), "Could not send report");

  // Try again sends the same attempt.
  click(sendButton());
  sent();
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(screen->report().current()));
  // The failed try left nothing at the service, so the retry accounts for the single report.
  EXPECT_EQ(rig.service.reports().size(), 1);
}

TEST_F(ReportScreenTest, EveryRefusalHasItsText) {
  // Each entry changes the rig so that the coming send fails in one particular way, and gives the
  // note expected in both languages.
  const struct {
    const char* name;
    std::function<void(ReportStateRig&)> arrange;
    const char* english;
    const char* russian;
  } cases[] = {
      {"no key stored", [](ReportStateRig& r) { r.unsubscribe(); },
       "The server does not recognise your key. Check the subscription.",
       "Сервер не узнал твой ключ. Проверь подписку."},
      {"refused for good",
       [](ReportStateRig& r) { r.service.scriptPosts({DiagScript::answer(413, "{}")}); },
       "The server did not accept the report. Update the app.",
       "Сервер не принял отчёт. Обнови приложение."},
      {"too often", [](ReportStateRig& r) { r.service.scriptPosts({DiagScript::answer(429, "{}")}); },
       "Too many reports today. Try again tomorrow.",
       "Слишком много обращений за сегодня. Попробуй завтра."},
      {"moving",
       [](ReportStateRig& r) {
         // This answer names its reason in the body, while the other scripted refusals send an
         // empty object and differ by status alone.
         r.service.scriptPosts({DiagScript::answer(409, R"({"error":"moving"})")});
       },
       "The subscription is being moved. Try again in a few seconds.",
       "Подписка переезжает на другой сервер. Попробуй через несколько секунд."},
      {"server error", [](ReportStateRig& r) { r.service.scriptPosts({DiagScript::answer(503, "{}")}); },
       "Could not send report", "Не удалось отправить отчёт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLanguage("en");
    open();
    // Arranged after the page is open, so the refusal is met during the send and not while the
    // page loads. For the missing key this means the subscription disappears under an open page.
    c.arrange(rig);
    click(sendButton());
    sent();
    EXPECT_EQ(note()->text(), QString::fromUtf8(c.english));
    EXPECT_TRUE(note()->error());
    setLanguage("ru");
    EXPECT_EQ(note()->text(), QString::fromUtf8(c.russian));
    // Repeating an attempt the server has refused for good is of no use, so this case must also
    // offer a new report.
    if (std::string(c.name) == "refused for good") {
      EXPECT_TRUE(newReportButton()->isVisible());
      screenshots("report-rejected");
    }
    // The next case starts with nothing stored and the key's subscription in place.
    close();
    // The page and then the entry are let go before the stored attempt is removed, so neither is
    // still in use when restart() begins from an empty store.
    rig.entry.reset();
    rig.file->remove(kAttemptStoreKey);
    // The first case took the subscription away; without this the later ones would fail for the
    // missing key.
    rig.subscribe(kReportKey);
    rig.restart();
  }
}

TEST_F(ReportScreenTest, ASavedAttemptIsReadOnlyAndOnlyAReplaceableOneOffersANewReport) {
  // Each entry supplies the text to store, whether a new report may replace it, and the note shown
  // on opening. Refusal, age and unreadable text are each enough to allow a replacement; a recent
  // unsent attempt is kept.
  const struct {
    const char* name;
    std::function<std::string(ReportStateRig&)> stored;
    bool replaceable;
    const char* failure;
  } cases[] = {
      {"not sent yet", [](ReportStateRig& r) { return r.storedAttempt().encode(); }, false,
       "Could not send report"},
      {"refused for good",
       [](ReportStateRig& r) {
         NativeReportAttempt a = r.storedAttempt();
         a.rejected = true;
         return a.encode();
       },
       true, "The server did not accept the report. Update the app."},
      {"29 days old",
       [](ReportStateRig& r) { return r.storedAttempt(std::chrono::hours(29 * 24)).encode(); },
       true, "Could not send report"},
      {"unreadable", [](ReportStateRig&) { return std::string("{\"requestId\":\"ABC\"}"); }, true,
       "The server did not accept the report. Update the app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLanguage("en");
    // Stored before open(), because the page looks for a saved attempt as it starts.
    rig.storeText(c.stored(rig));
    open();
    EXPECT_EQ(note()->text(), QString::fromUtf8(c.failure));
    EXPECT_EQ(sendButton()->text(), "Try again");
    EXPECT_EQ(newReportButton()->isVisible(), c.replaceable);
    const bool loaded = screen->report().attempt().has_value();
    // Unreadable text yields no attempt, yet the page must still show a failure and a way to
    // replace it, or the user would be stuck with it.
    EXPECT_EQ(loaded, std::string(c.name) != "unreadable");
    if (loaded) {
      EXPECT_EQ(editor()->placeholderText(), "Saved report");
      EXPECT_TRUE(editor()->isReadOnly());
      QTest::keyClicks(editor(), "more");
      // The saved comment is not put into the field either; the placeholder stands in for it.
      EXPECT_TRUE(editor()->toPlainText().isEmpty()) << "it cannot be edited";
    }
    if (std::string(c.name) == "refused for good") {
      screenshots("report-saved");
      setLanguage("ru");
      EXPECT_EQ(editor()->placeholderText(), QString::fromUtf8("Сохранённый отчёт"));
      EXPECT_EQ(newReportButton()->text(), QString::fromUtf8("Новый отчёт"));
      screenshots("report-saved");
      setLanguage("en");
    }
    if (c.replaceable) {
      click(newReportButton());
      // The page returns to idle some time after the click, so the test waits for it before
      // looking at the form and the store.
      ASSERT_TRUE(runUntil(
          [this] { return std::holds_alternative<DiagReportIdle>(screen->report().current()); },
          std::chrono::seconds(10), &scheduler));
      settle();
      EXPECT_EQ(editor()->placeholderText(), "Tell us what happened");
      EXPECT_FALSE(editor()->isReadOnly());
      EXPECT_EQ(sendButton()->text(), "Send");
      EXPECT_FALSE(note()->isVisible());
      // Starting anew also erases the stored attempt, so it cannot come back the next time the
      // page opens.
      EXPECT_EQ(rig.storedText(), std::nullopt);
    }
    close();
    // The unsent attempt of the first case is still stored at this point; the next pass puts its
    // own text there before opening.
    rig.entry.reset();
    rig.restart();
  }
}

TEST_F(ReportScreenTest, AnEmptyReportIdShowsSentWithoutANumber) {
  rig.accountMode = false;
  // The answer is a success without an id, so the note has to leave the number out and not end in
  // a bare sign.
  rig.service.scriptPosts({DiagScript::answer(200, "{}")});
  open();
  click(sendButton());
  sent();
  EXPECT_EQ(note()->text(), "Sent");
  setLanguage("ru");
  EXPECT_EQ(note()->text(), QString::fromUtf8("Отправлено"));
}

// Builds the page through the route table and the page factory, without the rig, to prove that the
// path leads to this screen.
TEST_F(ReportScreenTest, TheReportRouteShowsThisScreen) {
  auto accountData = std::make_shared<core::testing::MemoryAccountDataStore>(scheduler);
  auto subscriptions = std::make_shared<core::testing::MemorySubscriptionStore>();
  // Captures the local stores by reference, so the rebuild() that applies it has to happen while
  // this test is running.
  moreOverrides = [&](Overrides& o) {
    o.accountDataStore = accountData;
    o.subscriptionStore = subscriptions;
  };
  rebuild(core::UserPrefs::defaults());
  Router& router = routerProvider(ref());
  RoutePresenter presenter(router);
  // Nothing checked here depends on the value of the key; the route is what selects the page.
  const RouterPage page{.key = 77, .route = findRoute("/report"), .enter = std::nullopt};
  ASSERT_NE(page.route, nullptr);
  // The widget has no parent here, so the test owns it. Declared after the presenter, it is
  // destroyed before it.
  std::unique_ptr<QWidget> made(appPages(ref())(page, presenter));
  auto* shown = dynamic_cast<ReportScreen*>(made.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->objectName(), "page-report");
  settle();
  EXPECT_TRUE(std::holds_alternative<DiagReportIdle>(shown->report().current()));
}

}  // namespace
}  // namespace qox::app::testing
