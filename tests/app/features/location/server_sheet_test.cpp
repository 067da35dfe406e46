/*
 * Drives the server sheet as a user would, with clicks and keys, and reads back its rows, notices,
 * accessible state and the saved preferences. The fixture supplies what the sheet depends on:
 * publish() sets the subscription snapshot, HeldPrefsStore can delay preference writes, exitInUse
 * answers the exit probe and connectTunnel() reports a connection. Time belongs to the scheduler,
 * so a refresh of many seconds passes by calling advance(). Preferences and the behaviour of the
 * refresh are set before open(), because opening starts a refresh at once. After a change,
 * settle() lets the pending work run before the expectations are read.
 */
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location/favorite_star.h"
#include "app/features/location/server_sheet.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/views/qox_button.h"
#include "app/views/sheet_frame.h"
#include "app/views/sheet_row.h"
#include "app/views/styled_label.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/one_shot.h"
#include "tests/app/state/test_manifest.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::SubscriptionPhase;
using Json = nlohmann::ordered_json;

// Three places: Germany with two Frankfurt servers (the first reached over a hysteria2 exit
// first), and the Netherlands. The profile marks "de-fra-b" as a fallback exit.
const char* kLocations = R"([
  {"id": "de-fra-1", "name": "Frankfurt A", "countryCode": "de ", "city": "Frankfurt",
   "outboundTags": ["de-fra-h", "de-fra-a"]},
  {"id": "de-fra-2", "name": "Frankfurt B", "countryCode": "DE", "city": "Frankfurt",
   "outboundTags": ["de-fra-b", "de-fra-c"]},
  {"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL", "city": "Amsterdam",
   "outboundTags": ["nl-ams-1"]}
])";

// The profile puts two tags on the backup route: de-fra-h by its hysteria2 type and de-fra-b by
// its mark. The other location tags have no outbound here, which is enough because rows choose
// among the tags their location lists.
std::shared_ptr<const core::AppManifest> catalog(Json locations = Json::parse(kLocations)) {
  Json doc = Json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 0, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [],
    "profile": {"singboxVersion": "1.13.2",
                "singbox": {"outbounds": [{"type": "selector", "tag": "qox"},
                                          {"type": "hysteria2", "tag": "de-fra-h"}],
                            "qox_fallback": ["de-fra-b"]}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 1048576},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"},
    "signedRefusals": false,
    "signedNotFound": false
  })");
  // Tests with other places swap the locations but keep the same profile, so de-fra-h and de-fra-b
  // stay backup exits for them too.
  doc["locations"] = std::move(locations);
  return std::make_shared<const core::AppManifest>(core::AppManifest::fromJson(doc));
}

// A preferences store whose writes wait while it is held.
class HeldPrefsStore final : public PrefsStore {
 public:
  explicit HeldPrefsStore(core::Scheduler& scheduler) : _scheduler(scheduler) {}
  // Nothing is stored at the start; tests that need saved preferences set them through
  // savePrefs().
  QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
  QCoro::Task<> write(QString value) override {
    // The local copy keeps the gate alive while the write waits, since release() clears the
    // member. The text is set after the wait, so a held write leaves no trace until it is
    // released.
    if (auto gate = _gate) co_await gate->wait();
    text = std::move(value);
  }
  // Writes that start from now on wait; one that found no gate has already gone past this point.
  void hold() { _gate = std::make_shared<core::OneShot<bool>>(_scheduler); }
  void release() {
    // The member is emptied before the waiting writes are woken, so a write they trigger in turn
    // is not held. Calling release() without a hold does nothing.
    if (auto gate = std::exchange(_gate, nullptr)) gate->setValue(true);
  }
  // The last write that got through, or nullopt as long as none has.
  std::optional<QString> text;

 private:
  core::Scheduler& _scheduler;
  std::shared_ptr<core::OneShot<bool>> _gate;
};

// Gives the sheet's task a bool result, so that launch() can hand back an Awaited<bool> whose done
// flag tells whether the sheet's call has completed.
QCoro::Task<bool> untilClosed(QCoro::Task<> sheet) {
  co_await sheet;
  co_return true;
}

// Starts from a ready subscription with the three default places and keeps one page for all sheets
// a test opens. Tests that need another catalog or phase publish it themselves, before or after
// open().
class ServerSheetTest : public ScreenTest {
 protected:
  ServerSheetTest() {
    moreOverrides = [this](Overrides& overrides) {
      // The app gets the same store object the test keeps, so prefs->hold() delays the app's own
      // writes.
      overrides.prefsStore = prefs;
      overrides.currentExitProbe =
          [this](std::string) -> QCoro::Task<std::optional<std::string>> {
        // A copy: co_return of a named value moves from it.
        std::optional<std::string> answer = exitInUse;
        co_return answer;
      };
    };
    publish(SubscriptionPhase::ready);
  }

  // The default argument builds a fresh catalog at each call. Passing nullptr publishes a snapshot
  // without a catalog, which the empty phase needs.
  void publish(SubscriptionPhase phase, std::optional<std::string> message = std::nullopt,
               std::shared_ptr<const core::AppManifest> manifest = catalog()) {
    service->publish(snapshotOf(phase, std::move(manifest), std::move(message)));
  }
  // The changes are laid over the defaults, not over the current preferences, so whatever is not
  // given here goes back to its default. The location is an outbound tag or "auto", whereas the
  // favourites are location ids.
  void savePrefs(const QString& location, QStringList favorites) {
    core::UserPrefs::Changes changes;
    changes.location = location;
    changes.favorites = std::move(favorites);
    changes.dataConsent = true;
    rebuild(core::UserPrefs::defaults().copyWith(changes));
  }

  // Opens the sheet over an empty page, the way a screen does, and lets its refresh run.
  ServerSheetBody* open(QSize window = QSize(632, 800)) {
    // Mounted once and reused, so a loop can open one sheet after another over the same page.
    if (!_page) _page = mount(new QWidget, window);
    resizeHost(window);
    overlays();
    // Replaced at each opening, so closed speaks of the latest sheet.
    closed = launch(untilClosed(showServerSheet(*_page, ref())));
    settle();
    // The cast gives nullptr when no server sheet is on top, which callers can assert on.
    return qobject_cast<ServerSheetBody*>(overlays().topView());
  }

  static QStringList titles(ServerSheetBody* sheet) {
    QStringList out;
    for (SheetRow* row : sheet->locationRows()) out << row->titleLabel()->text();
    return out;
  }
  // Ids rather than titles, because two places in one country show the same title.
  static QStringList rowIds(ServerSheetBody* sheet) {
    QStringList out;
    for (SheetRow* row : sheet->locationRows()) out << row->property("locationId").toString();
    return out;
  }
  // Found by id, since a row's position changes with the favourites. Gives nullptr when no row has
  // the id.
  static SheetRow* rowOf(ServerSheetBody* sheet, const QString& id) {
    for (SheetRow* row : sheet->locationRows()) {
      if (row->property("locationId").toString() == id) return row;
    }
    return nullptr;
  }
  static FavoriteStar* starOf(SheetRow* row) { return row->findChild<FavoriteStar*>(); }
  // A sheet without a notice reads as an empty string, as the cast passes a null pointer through.
  QString noticeText(ServerSheetBody* sheet) {
    auto* label = qobject_cast<QLabel*>(sheet->notice());
    return label ? label->text() : QString();
  }
  void connectTunnel() {
    engine->publish(core::TunnelStatus::connectedSince(scheduler.now()));
    settle();
  }

  // Shared with the overrides, so the store stays alive for whichever of the test and the app lets
  // go of it last.
  std::shared_ptr<HeldPrefsStore> prefs = std::make_shared<HeldPrefsStore>(scheduler);
  std::optional<std::string> exitInUse;
  std::shared_ptr<Awaited<bool>> closed;
  QWidget* _page = nullptr;
};

// A blocked phase replaces the whole list, the automatic row included, with a notice. The inactive
// phase has a text of its own and the other five share one. Loading, unreachable and legacyPending
// keep the list usable. One sheet stays open through all phases and both languages, so it also has
// to bring its rows back after a blocked phase.
TEST_F(ServerSheetTest, BlockedPhasesOfferNoChoiceAtAll) {
  const struct {
    SubscriptionPhase phase;
    bool blocked;
    const char* english;
    const char* russian;
  } cases[] = {
      {SubscriptionPhase::inactive, true, "No active subscription", "Нет активной подписки"},
      {SubscriptionPhase::rejected, true, "Could not check access", "Не удалось проверить доступ"},
      {SubscriptionPhase::deviceLimit, true, "Could not check access",
       "Не удалось проверить доступ"},
      {SubscriptionPhase::deleting, true, "Could not check access", "Не удалось проверить доступ"},
      {SubscriptionPhase::empty, true, "Could not check access", "Не удалось проверить доступ"},
      {SubscriptionPhase::storageFailure, true, "Could not check access",
       "Не удалось проверить доступ"},
      {SubscriptionPhase::ready, false, "", ""},
      {SubscriptionPhase::loading, false, "", ""},
      {SubscriptionPhase::unreachable, false, "", ""},
      {SubscriptionPhase::legacyPending, false, "", ""},
  };
  // The refresh leaves the phase as it stands, so only the phase decides.
  ServerSheetBody* sheet = open();
  ASSERT_NE(sheet, nullptr);
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << language << " phase " << static_cast<int>(c.phase));
      // The empty phase alone comes without a catalog. The other blocked phases still carry all
      // three places, which shows that the phase hides the rows and not a lack of locations.
      publish(c.phase, std::nullopt, c.phase == SubscriptionPhase::empty ? nullptr : catalog());
      settle();
      if (c.blocked) {
        EXPECT_EQ(noticeText(sheet),
                  QString::fromUtf8(QString::fromLatin1(language) == "ru" ? c.russian : c.english));
        EXPECT_EQ(sheet->autoRow(), nullptr);
        EXPECT_TRUE(sheet->locationRows().empty());
      } else {
        EXPECT_EQ(sheet->notice(), nullptr);
        ASSERT_NE(sheet->autoRow(), nullptr);
        EXPECT_EQ(sheet->locationRows().size(), 3u);
      }
    }
  }
  publish(SubscriptionPhase::inactive);
  settle();
  screenshot(QStringLiteral("location-sheet-inactive"));
}

// The budget and the duration are separate here: the sheet passes 15 s to the service, while the
// fake refresh takes 20 s and then ends normally. That is why the sheet is no longer refreshing
// after 20 s and has not failed.
TEST_F(ServerSheetTest, OpeningRefreshesOnceWithinFifteenSeconds) {
  service->refreshTakes = 20s;
  ServerSheetBody* sheet = open();
  EXPECT_EQ(service->calls, std::vector<std::string>{"refresh"});
  EXPECT_EQ(service->budgets, std::vector<std::optional<core::Duration>>{15s});
  EXPECT_TRUE(sheet->refreshing());
  // A second refresh while one runs does not start.
  launch(untilClosed(sheet->refresh()));
  settle();
  EXPECT_EQ(service->calls.size(), 1u);
  // The rows show the catalog as it stands meanwhile.
  EXPECT_EQ(sheet->locationRows().size(), 3u);
  // Moves the scheduler past the end of the refresh; there is no real waiting.
  advance(20s);
  EXPECT_FALSE(sheet->refreshing());
  EXPECT_FALSE(sheet->failed());
  EXPECT_EQ(sheet->notice(), nullptr);
}

// A refresh counts as failed when it throws, when it ends in a phase other than ready, or when a
// ready snapshot carries a message. So "catalog is stale" shows the failure although the phase is
// ready, and the list stays below it in all four failing cases.
TEST_F(ServerSheetTest, AFailedRefreshShowsTheFailureAboveTheFullList) {
  const struct {
    const char* what;
    std::optional<std::string> error;
    SubscriptionPhase after;
    std::optional<std::string> message;
    bool failed;
  } cases[] = {
      {"ready without a message", std::nullopt, SubscriptionPhase::ready, std::nullopt, false},
      {"the refresh throws", "budget passed", SubscriptionPhase::ready, std::nullopt, true},
      {"ends unreachable", std::nullopt, SubscriptionPhase::unreachable, std::nullopt, true},
      {"ready with a message", std::nullopt, SubscriptionPhase::ready, "catalog is stale", true},
      {"still loading", std::nullopt, SubscriptionPhase::loading, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service->refreshError = c.error;
    // Lets each case decide the phase and message the refresh leaves behind. The case is captured
    // by reference, which holds because the table outlives the loop and the hook is replaced on
    // the next round.
    service->onRefresh = [this, &c] { publish(c.after, c.message); };
    ServerSheetBody* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->failed(), c.failed);
    EXPECT_FALSE(sheet->refreshing());
    if (c.failed) {
      EXPECT_EQ(noticeText(sheet), "Could not load the country list");
      auto* retry = qobject_cast<QoxButton*>(sheet->retryButton());
      ASSERT_NE(retry, nullptr);
      EXPECT_EQ(retry->text(), "Try again");
      EXPECT_EQ(retry->kind(), ButtonKind::text);
      EXPECT_TRUE(retry->isEnabled());
      // Above the full list, which stays usable.
      ASSERT_NE(sheet->autoRow(), nullptr);
      // Both positions are mapped to the sheet, as the y values of widgets with different parents
      // could not be compared.
      EXPECT_LT(retry->mapTo(sheet, QPoint()).y(), sheet->autoRow()->mapTo(sheet, QPoint()).y());
      EXPECT_EQ(sheet->locationRows().size(), 3u);
    } else {
      EXPECT_EQ(sheet->notice(), nullptr);
      EXPECT_EQ(sheet->retryButton(), nullptr);
    }
    // The next case needs a sheet of its own, because the refresh under test starts on opening.
    overlays().closeTopmost();
    settle();
  }
}

TEST_F(ServerSheetTest, TryAgainRefreshesOnceMoreAndTheFailureGoesWhileItRuns) {
  service->refreshError = "offline";
  ServerSheetBody* sheet = open();
  ASSERT_TRUE(sheet->failed());
  // Taken while the failure line is visible, to compare with the height once the line is gone.
  const int before = sheet->height();
  screenshot(QStringLiteral("location-sheet-failed"));
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(noticeText(sheet), QString::fromUtf8("Не удалось загрузить список стран"));
  EXPECT_EQ(qobject_cast<QoxButton*>(sheet->retryButton())->text(),
            QString::fromUtf8("Повторить"));
  screenshot(QStringLiteral("location-sheet-failed"));

  // Both are set before the click: the second refresh must succeed, and must last long enough for
  // the running state to be seen.
  service->refreshError.reset();
  service->refreshTakes = 2s;
  click(sheet->retryButton());
  settle();
  // One call came from opening the sheet and one from the button.
  EXPECT_EQ(service->calls.size(), 2u);
  EXPECT_TRUE(sheet->refreshing());
  EXPECT_FALSE(sheet->failed());
  EXPECT_EQ(sheet->retryButton(), nullptr);
  // The sheet shrinks by the failure line.
  EXPECT_LT(sheet->height(), before);
  advance(2s);
  EXPECT_FALSE(sheet->refreshing());
  EXPECT_FALSE(sheet->failed());
}

// Saved favourites may name places the catalog lacks. They get no row, but a change to the
// favourites must write them back, so "gone" has to survive both star clicks.
TEST_F(ServerSheetTest, FavouritesComeFirstAndUnknownOnesStaySaved) {
  savePrefs(QStringLiteral("auto"), {QStringLiteral("gone"), QStringLiteral("nl-ams")});
  ServerSheetBody* sheet = open();
  EXPECT_EQ(rowIds(sheet), (QStringList{"nl-ams", "de-fra-1", "de-fra-2"}));
  EXPECT_EQ(titles(sheet), (QStringList{"Netherlands", "Germany", "Germany"}));

  FavoriteStar* star = starOf(rowOf(sheet, "de-fra-2"));
  ASSERT_NE(star, nullptr);
  EXPECT_FALSE(star->favorite());
  EXPECT_EQ(star->glyph(), QString::fromUtf8("☆"));
  EXPECT_EQ(star->glyphColor(), QColor::fromRgba(0xFFAAB5A4));
  EXPECT_EQ(star->size(), QSize(44, 44));
  click(star);
  settle();
  // The sheet stays open, the list re-orders at once, and the unknown id is kept.
  EXPECT_EQ(overlays().topView(), sheet);
  EXPECT_FALSE(closed->done);
  // The new favourite goes to the end of the saved list, giving gone, nl-ams, de-fra-2. The rows
  // therefore show nl-ams, then de-fra-2, and de-fra-1 as the one place left over.
  EXPECT_EQ(rowIds(sheet), (QStringList{"nl-ams", "de-fra-2", "de-fra-1"}));
  EXPECT_EQ(userPrefsProvider(ref()).prefs().favorites(),
            (QStringList{"gone", "nl-ams", "de-fra-2"}));
  // Looked up again, because the earlier pointer may not belong to the row shown after the
  // re-ordering.
  FavoriteStar* now = starOf(rowOf(sheet, "de-fra-2"));
  EXPECT_TRUE(now->favorite());
  EXPECT_EQ(now->glyph(), QString::fromUtf8("★"));
  EXPECT_EQ(now->glyphColor(), qoxTheme().colorScheme.secondary);

  click(starOf(rowOf(sheet, "nl-ams")));
  settle();
  // Without its star nl-ams returns to its catalog place, behind de-fra-1.
  EXPECT_EQ(rowIds(sheet), (QStringList{"de-fra-2", "de-fra-1", "nl-ams"}));
  EXPECT_EQ(userPrefsProvider(ref()).prefs().favorites(), (QStringList{"gone", "de-fra-2"}));
}

// The name says what a press would do, while the checked state says how things stand: a favourite
// is checked and reads "Remove from favorites". The place includes its number, as two Frankfurt
// stars would otherwise sound alike.
TEST_F(ServerSheetTest, TheStarReadsAsOneToggleNamedByActionAndPlace) {
  savePrefs(QStringLiteral("auto"), {QStringLiteral("nl-ams")});
  ServerSheetBody* sheet = open();
  const struct {
    const char* id;
    const char* english;
    const char* russian;
    bool checked;
  } cases[] = {
      {"nl-ams", "Remove from favorites: Netherlands, Amsterdam",
       "Убрать из избранного: Нидерланды, Амстердам", true},
      {"de-fra-1", "Add to favorites: Germany, Frankfurt 1",
       "Добавить в избранное: Германия, Франкфурт 1", false},
  };
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << language << " " << c.id);
      QAccessibleInterface* node = accessible(starOf(rowOf(sheet, c.id)));
      EXPECT_EQ(node->role(), QAccessible::Button);
      EXPECT_EQ(node->text(QAccessible::Name),
                QString::fromUtf8(QString::fromLatin1(language) == "ru" ? c.russian : c.english));
      EXPECT_TRUE(node->state().checkable);
      EXPECT_EQ(node->state().checked, c.checked);
      // No child nodes, so a screen reader does not come across the star glyph as a second item.
      EXPECT_EQ(node->childCount(), 0);
    }
  }
}

// The saved choice is an outbound tag, and a row is selected when the tag it would choose equals
// it. The place de-fra-2 lists de-fra-b and de-fra-c; the first is a marked fallback, so the row
// stands for de-fra-c, which is the saved tag.
TEST_F(ServerSheetTest, RowsNameTheirPlaceAndSelectTheirFirstExitOffTheBackupRoute) {
  savePrefs(QStringLiteral("de-fra-c"), {});
  ServerSheetBody* sheet = open();
  const struct {
    const char* id;
    const char* tag;
    const char* title;
    const char* subtitle;
    bool selected;
  } cases[] = {
      // "de-fra-h" is a hysteria2 exit, "de-fra-b" a marked fallback.
      {"de-fra-1", "de-fra-a", "Germany", "Frankfurt 1", false},
      {"de-fra-2", "de-fra-c", "Germany", "Frankfurt 2", true},
      {"nl-ams", "nl-ams-1", "Netherlands", "Amsterdam", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SheetRow* row = rowOf(sheet, c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("tag").toString(), c.tag);
    EXPECT_EQ(row->titleLabel()->text(), c.title);
    EXPECT_EQ(row->subtitleLabel()->text(), c.subtitle);
    EXPECT_EQ(accessible(row->button())->state().checked, c.selected);
    EXPECT_EQ(row->selectedMark()->isVisible(), c.selected);
    if (c.selected) {
      EXPECT_EQ(row->selectedMark()->text(), "Selected");
    }
  }
  // The automatic row is not the choice: its title is in the main text colour.
  SheetRow* automatic = sheet->autoRow();
  EXPECT_EQ(automatic->titleLabel()->text(), "Best server");
  EXPECT_EQ(automatic->titleLabel()->textStyle().color, qoxTheme().colorScheme.onSurface);
}

// Selection goes by tag and not by id. Row a takes shared-1 as its first tag, and row b reaches it
// after passing over the hysteria2 exit de-fra-h, so both are selected.
TEST_F(ServerSheetTest, TwoLocationsWithTheSameTagAreBothSelected) {
  savePrefs(QStringLiteral("shared-1"), {});
  publish(SubscriptionPhase::ready, std::nullopt, catalog(Json::parse(R"([
    {"id": "a", "name": "A", "countryCode": "SE", "outboundTags": ["shared-1", "a-2"]},
    {"id": "b", "name": "B", "countryCode": "FI", "outboundTags": ["de-fra-h", "shared-1"]},
    {"id": "c", "name": "C", "countryCode": "", "outboundTags": []}
  ])")));
  ServerSheetBody* sheet = open();
  EXPECT_EQ(titles(sheet), (QStringList{"Sweden", "Finland", "C"}));
  EXPECT_TRUE(accessible(rowOf(sheet, "a")->button())->state().checked);
  EXPECT_TRUE(accessible(rowOf(sheet, "b")->button())->state().checked);
  EXPECT_FALSE(accessible(rowOf(sheet, "c")->button())->state().checked);
  // A place without tags stands for "auto", yet neither it nor the automatic row is selected while
  // shared-1 is saved.
  EXPECT_EQ(rowOf(sheet, "c")->property("tag").toString(), "auto");
  EXPECT_FALSE(accessible(sheet->autoRow()->button())->state().checked);
}

// A ready catalog with no places is a valid state and not a failure, so there is no notice and the
// automatic choice remains.
TEST_F(ServerSheetTest, AReadyCatalogWithoutLocationsShowsOnlyTheBestServerRow) {
  publish(SubscriptionPhase::ready, std::nullopt, catalog(Json::array()));
  ServerSheetBody* sheet = open();
  ASSERT_NE(sheet->autoRow(), nullptr);
  EXPECT_TRUE(sheet->locationRows().empty());
  EXPECT_EQ(sheet->notice(), nullptr);
}

// No preferences are saved here, so the default choice applies and the automatic row is the
// selected one. It shows this by its title colour and its accessible state, without the "Selected"
// mark the location rows have.
TEST_F(ServerSheetTest, TheSelectedBestServerShowsOnlyItsAccentTitle) {
  ServerSheetBody* sheet = open();
  SheetRow* row = sheet->autoRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->titleLabel()->textStyle().color, qoxTheme().colorScheme.secondary);
  EXPECT_EQ(qoxTheme().colorScheme.secondary, QColor::fromRgba(0xFFC0D5A5));
  EXPECT_FALSE(row->selectedMark()->isVisible());
  EXPECT_TRUE(accessible(row->button())->state().checked);
  EXPECT_EQ(row->findChild<FavoriteStar*>(), nullptr);
  // The mark has to stay hidden after a change of width too, on a narrow and on a wide window.
  for (const int width : {360, 632}) {
    resizeHost(QSize(width, 800));
    EXPECT_FALSE(row->selectedMark()->isVisible());
  }
}

// The subtitle is built from three inputs: the connection, the exit the probe reports and the
// fallback flag. The probe's tag nl-ams-1 is traced to the place that lists it, and the country of
// that place is shown.
TEST_F(ServerSheetTest, TheBestServerSubtitleFollowsTheExitInUseAndTheBackupRoute) {
  exitInUse = "nl-ams-1";
  ServerSheetBody* sheet = open();
  auto subtitle = [&] { return sheet->autoRow()->subtitleLabel()->text(); };
  // Not connected: the automatic choice's location is unknown.
  EXPECT_EQ(subtitle(), "Automatic");
  connectTunnel();
  EXPECT_EQ(subtitle(), QString::fromUtf8("Automatic · Netherlands"));
  // The flag changes the wording while the place stays the same, since the probe still gives the
  // same exit.
  watchdogFallbackProvider(ref()).set(true);
  settle();
  EXPECT_EQ(subtitle(), "Backup route: Netherlands");
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(subtitle(), QString::fromUtf8("Запасной канал: Нидерланды"));
  screenshot(QStringLiteral("location-sheet-backup-route"));
  watchdogFallbackProvider(ref()).set(false);
  settle();
  EXPECT_EQ(subtitle(), QString::fromUtf8("Автоматически · Нидерланды"));
  // An exit no location lists: unknown again once it is asked anew.
  exitInUse = "elsewhere";
  // Long enough for the probe to be asked again; the new tag belongs to no place, so the country
  // is dropped.
  advance(30s);
  EXPECT_EQ(subtitle(), QString::fromUtf8("Автоматически"));
}

// The choice takes effect in memory first and the sheet closes after the write. Holding the store
// makes the time between the two visible: the location is already saved in the notifier while the
// sheet is still on top.
TEST_F(ServerSheetTest, AChoiceClosesTheSheetOnlyOnceTheControllerIsDone) {
  const struct {
    const char* what;
    const char* row;  // a location id, or "auto"
    const char* saved;
  } cases[] = {
      {"a location", "nl-ams", "nl-ams-1"},
      {"the best server", "auto", "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases start from a tag that neither of them chooses, so each click is a real change.
    userPrefsProvider(ref()).setLocation(QStringLiteral("de-fra-a"));
    settle();
    ServerSheetBody* sheet = open();
    QPointer<ServerSheetBody> watched(sheet);
    // Held after this setup has settled, so the write that waits is the one made by the click.
    prefs->hold();
    SheetRow* row = QString::fromLatin1(c.row) == "auto" ? sheet->autoRow() : rowOf(sheet, c.row);
    click(row->button(), QPoint(20, row->button()->height() / 2));
    settle();
    // The choice is in the preferences at once; the controller still waits for its write.
    EXPECT_EQ(userPrefsProvider(ref()).prefs().location(), c.saved);
    EXPECT_EQ(overlays().topView(), sheet);
    EXPECT_FALSE(closed->done);
    prefs->release();
    settle();
    EXPECT_TRUE(closed->done);
    EXPECT_EQ(overlays().count(), 0u);
    EXPECT_EQ(prefs->text.has_value(), true);
    // Closing leaves the widget to Qt's deferred deletion. Sending those events here makes the
    // deletion happen now, and the QPointer turns null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
  }
}

// The sheet is closed by hand while its choice still waits for the write. When the write ends, the
// choice must be kept, but its closing step must not reach whatever overlay is on top by then.
TEST_F(ServerSheetTest, AChoiceFinishingAfterTheSheetClosedChangesNothingMore) {
  ServerSheetBody* sheet = open();
  prefs->hold();
  click(rowOf(sheet, "nl-ams")->button(), QPoint(20, 20));
  settle();
  overlays().closeTopmost();
  settle();
  ASSERT_TRUE(closed->done);
  // Another overlay took the top meanwhile: the late choice must not close it.
  auto other = launch(overlays().show([](const OverlayHost::Handle&) { return new QWidget; }));
  settle();
  // Wakes the waiting choice now that another overlay is on top.
  prefs->release();
  settle();
  EXPECT_FALSE(other->done);
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(userPrefsProvider(ref()).prefs().location(), "nl-ams-1");
  overlays().closeTopmost();
  settle();
}

// Covers the time between closing and deletion, when the sheet's object still exists and its
// refresh comes back with an error.
TEST_F(ServerSheetTest, ARefreshFinishingAfterCloseIsIgnored) {
  service->refreshTakes = 10s;
  service->refreshError = "budget passed";
  ServerSheetBody* sheet = open();
  QPointer<ServerSheetBody> watched(sheet);
  ASSERT_TRUE(sheet->refreshing());
  // Closed (Escape), but not yet deleted when the refresh ends.
  QTest::keyClick(sheet, Qt::Key_Escape);
  // The scheduler is run directly, without settle(), so the closed sheet is not deleted yet; the
  // assertion on watched below depends on that.
  scheduler.runPending();
  EXPECT_TRUE(closed->done);
  scheduler.advance(10s);
  scheduler.runPending();
  ASSERT_FALSE(watched.isNull());
  // Still true because the late result is dropped whole: the closed sheet neither ends its
  // refreshing state nor turns to failed.
  EXPECT_TRUE(sheet->refreshing());
  EXPECT_FALSE(sheet->failed());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
}

// Starring the last place moves it to the top of the list. The view must stay where it was
// scrolled, and the focus must go with the place and not with the position.
TEST_F(ServerSheetTest, TheBodyShowsFourAndAHalfRowsAndKeepsItsScrollAcrossAStarTap) {
  Json many = Json::array();
  for (const char* code : {"PL", "CH", "FI", "NL", "DE", "EE", "SE", "LV", "LT", "FR"}) {
    many.push_back({{"id", std::string("id-") + code},
                    {"name", code},
                    {"countryCode", code},
                    {"outboundTags", Json::array({std::string("tag-") + code})}});
  }
  publish(SubscriptionPhase::ready, std::nullopt, catalog(many));
  ServerSheetBody* sheet = open(QSize(632, 800));
  QScrollArea* body = sheet->frame()->panel()->bodyArea();
  // Ten places need more height than this, which gives the scroll range used next.
  EXPECT_EQ(body->height(), 261);
  body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  const int scrolled = body->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  FavoriteStar* last = starOf(sheet->locationRows().back());
  // Focus and the space key stand for a keyboard user; a mouse click would not show whether the
  // focus survives the new order.
  last->setFocus(Qt::TabFocusReason);
  QTest::keyClick(last, Qt::Key_Space);
  settle();
  EXPECT_EQ(userPrefsProvider(ref()).prefs().favorites(), QStringList{"id-FR"});
  EXPECT_EQ(rowIds(sheet).front(), "id-FR");
  EXPECT_EQ(body->verticalScrollBar()->value(), scrolled);
  // The keyboard focus stays on the star of the same place.
  auto* focused = qobject_cast<FavoriteStar*>(host().window()->focusWidget());
  ASSERT_NE(focused, nullptr);
  // Compared with the star found by id after the re-ordering, so focus on whichever star now
  // stands last would fail.
  EXPECT_EQ(focused, starOf(rowOf(sheet, "id-FR")));
}

// Opens a new sheet for each language and closes it by the frame's own control, which must also
// complete the call that opened it.
TEST_F(ServerSheetTest, TheSheetIsTitledAndClosedByItsFrame) {
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    const bool ru = QString::fromLatin1(language) == "ru";
    ServerSheetBody* sheet = open();
    SheetPanel* panel = sheet->frame()->panel();
    EXPECT_EQ(panel->accessibleLabel(), QString::fromUtf8(ru ? "Выбрать страну" : "Choose country"));
    // The visible title and the name a screen reader gets must be the same text.
    EXPECT_EQ(panel->titleLabel()->text(), panel->accessibleLabel());
    EXPECT_FALSE(panel->compact());
    EXPECT_EQ(sheet->autoRow()->titleLabel()->text(),
              QString::fromUtf8(ru ? "Лучший сервер" : "Best server"));
    click(panel->closeControl());
    settle();
    EXPECT_TRUE(closed->done);
  }
}

// The page is mounted without open(), which is where the other tests ask for the overlay layer.
TEST_F(ServerSheetTest, WithoutAnOverlayLayerNothingOpens) {
  auto* lone = new QWidget;
  mount(lone);
  // No overlay layer in this window: the call completes at once.
  auto done = launch(untilClosed(showServerSheet(*lone, ref())));
  settle();
  EXPECT_TRUE(done->done);
  // No refresh was started either, so a call that cannot show a sheet costs no request.
  EXPECT_TRUE(service->calls.empty());
}

// The chosen row and the favourite are different places, so the pictures show the mark and the
// filled star apart from each other. The probe's answer gives the automatic row a country once
// connected.
TEST_F(ServerSheetTest, Screenshots) {
  savePrefs(QStringLiteral("nl-ams-1"), {QStringLiteral("de-fra-2")});
  exitInUse = "de-fra-a";
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    ServerSheetBody* sheet = open(QSize(360, 720));
    connectTunnel();
    // More rows than four and a half scroll inside the sheet by nature.
    expectWholeAtEverySize(QStringLiteral("location-sheet-list"), sheet->locationRows().size() > 3);
    ASSERT_NE(sheet, nullptr);
    overlays().closeTopmost();
    settle();
    // Returns to the disconnected state, so the second language starts from the same point as the
    // first.
    engine->publish(core::TunnelStatus::of(core::TunnelState::disconnected));
    settle();
  }
}

}  // namespace
}  // namespace qox::app::testing
