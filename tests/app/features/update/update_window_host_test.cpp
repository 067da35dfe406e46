/*
 * Drives the invisible update host, its dialog and the banner below it through whole prompts, over
 * the test container and a scheduler the test moves. A case mounts the home page, reports startup
 * ready and then publishes a build; the host shows the dialog or holds it back, and a button or a
 * dismissal ends it. What was remembered is read from two places: the snooze in the preferences
 * file, which outlives a rebuilt container, and the offer recorded as shown, which stops a second
 * dialog in the same run.
 */
#include "app/features/update/update_window_host.h"
#include "app/container/container_entries.h"
#include "app/routing/routing_entries.h"
#include "app/startup/startup_entries.h"
#include "app/update/update_entries.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/features/update/update_available_row.h"
#include "app/features/update/update_window.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/startup/startup_notifier.h"
#include "app/update/update_flow_notifier.h"
#include "app/update/update_snooze.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/features/update/update_prompt_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using qox::testing::runUntil;

// mountHome has to come first, since idle() and unmountHome() go through the host pointer it sets.
// A test that mounts twice unmounts in between, so that one host at a time reacts to a release.
class UpdateWindowHostTest : public UpdatePromptTest {
 protected:
  // The home page's update parts: the invisible host and the banner under it.
  UpdateWindowHost* mountHome(QSize size = QSize(390, 720)) {
    overlays();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    _host = new UpdateWindowHost(ref(), page);
    layout->addWidget(_host);
    layout->addStretch(1);
    _banner = new UpdateAvailableRow(ref(), page);
    layout->addWidget(_banner);
    mount(page, size);
    return _host;
  }
  void unmountHome() {
    // The page owns both widgets as Qt children, so deleting it deletes the host and the banner;
    // the two pointers are cleared because they would dangle.
    delete _host->parentWidget();
    _host = nullptr;
    _banner = nullptr;
    settle();
  }
  // Null also when the topmost overlay is some other view, so the plain label opened by the
  // overlay blocker does not pass for the dialog.
  UpdateWindow* dialog() { return qobject_cast<UpdateWindow*>(overlays().topView()); }
  // Lets the tries run, and the snooze's file work on its worker thread end.
  void idle() {
    // Settling first gives a try that is still queued the chance to start; otherwise showing()
    // could be false simply because nothing has begun. The result of the wait is dropped, so a
    // host that stays busy for 5 s shows up only in the expectations that follow.
    settle();
    runUntil([this] { return !_host->showing(); }, 5s, &scheduler);
    settle();
  }
  bool dialogShows() {
    return runUntil([this] { return dialog() != nullptr; }, 5s, &scheduler);
  }
  void resume() {
    // Publishes a return to the foreground, which makes the host try a pending offer again without
    // a new release.
    appResumesProvider(ref()).publish(core::Done{});
    settle();
  }
  std::optional<std::string> stored(const char* key) { return preferencesFile->read(key); }
  // The build recorded as shown, or nothing while the offer is still open. A snoozed build is
  // recorded too, although its dialog stays away.
  std::optional<std::int64_t> shownBuild() {
    const auto& shown = shownUpdateOfferProvider(ref()).get();
    return shown ? std::optional(shown->build) : std::nullopt;
  }
  std::string snoozeUntil24HoursFromNow(std::int64_t build) {
    // Computed from the clock at the moment of the call, so compare it with the stored text before
    // the scheduler jumps.
    return UpdateSnooze::snoozeText(build, scheduler.now());
  }

  UpdateWindowHost* _host = nullptr;
  UpdateAvailableRow* _banner = nullptr;
};

// Declared ahead because the two types need each other: Blocker's functions take the test, and the
// test's base takes Blocker as its parameter.
class HomeInFrontTest;

// What keeps home from being in front, and how it ends.
struct Blocker {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::function<void(HomeInFrontTest&)> block;
  std::function<void(HomeInFrontTest&)> unblock;
};

// The helpers are public because the blockers' lambdas call them from outside the class.
class HomeInFrontTest : public UpdateWindowHostTest,
                        public ::testing::WithParamInterface<Blocker> {
 public:
  void startupAt(StartupPhase phase) { startupProvider(ref()).state().set(StartupState(phase)); }
  EntryNotifier& entry() { return entryProvider(ref()); }
  void pushPage() { launch(routerProvider(ref()).push("/ios/account")); }
  void popPage() { routerProvider(ref()).pop(); }
  void openOverlay() {
    launch(overlays().show([](const OverlayHost::Handle&) { return new QLabel("sheet"); }));
  }
  void closeOverlay() { overlays().closeTopmost(); }
};

// The release is published once, while home is blocked. The dialog after unblocking can therefore
// come only from the host trying again by itself, not from a second publication.
TEST_P(HomeInFrontTest, TheDialogWaitsUntilHomeIsInFront) {
  const Blocker& blocker = GetParam();
  mountHome();
  startupReady();
  blocker.block(*this);
  settle();
  publishRelease(2080);
  idle();
  EXPECT_EQ(dialog(), nullptr);
  // Not shown, so not used up: it is tried again.
  EXPECT_EQ(shownBuild(), std::nullopt);

  blocker.unblock(*this);
  ASSERT_TRUE(dialogShows());
  EXPECT_EQ(dialog()->kind(), UpdateOfferKind::optional);
  EXPECT_EQ(shownBuild(), 2080);
}

// Startup is ready before a blocker acts, so a row breaks one condition and leaves the others met.
// The first row takes startup back from ready to the engine phase and then returns it.
INSTANTIATE_TEST_SUITE_P(
    Blockers, HomeInFrontTest,
    ::testing::Values(
        Blocker{"StartupNotReady", [](HomeInFrontTest& t) { t.startupAt(StartupPhase::engine); },
                [](HomeInFrontTest& t) { t.startupAt(StartupPhase::ready); }},
        Blocker{"EntryAnimationRuns", [](HomeInFrontTest& t) { t.entry().beginGrowing(); },
                [](HomeInFrontTest& t) { t.entry().cancel(); }},
        Blocker{"AnotherPageAboveHome", [](HomeInFrontTest& t) { t.pushPage(); },
                [](HomeInFrontTest& t) { t.popPage(); }},
        Blocker{"AnOverlayAboveHome", [](HomeInFrontTest& t) { t.openOverlay(); },
                [](HomeInFrontTest& t) { t.closeOverlay(); }}),
    [](const ::testing::TestParamInfo<Blocker>& info) { return std::string(info.param.name); });

// Plays three starts of the app over one preferences file: the day's snooze is written in the
// first, still holds in the second and has run out in the third.
TEST_F(UpdateWindowHostTest, LaterSnoozesTheBuildForADayAndTheBannerStillOffersIt) {
  mountHome(QSize(360, 720));
  startupReady();
  publishRelease(2080);
  ASSERT_TRUE(dialogShows());
  UpdateWindow* window = dialog();
  EXPECT_EQ(window->titleLabel()->text(), "Update available");
  EXPECT_EQ(window->bodyLabel()->text(),
            "We have prepared a new version of QOX with genuinely useful improvements.");
  EXPECT_EQ(window->primaryButton()->text(), "Update");
  ASSERT_NE(window->secondaryButton(), nullptr);
  EXPECT_EQ(window->secondaryButton()->text(), "Later");
  expectWholeAtEverySize(QStringLiteral("update-dialog-optional"));
  // The language changes while the dialog is open, and the same window object is read again, so
  // its texts have to be replaced in place.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(window->titleLabel()->text(), QString::fromUtf8("Доступно обновление"));
  EXPECT_EQ(window->primaryButton()->text(), QString::fromUtf8("Обновить"));
  EXPECT_EQ(window->secondaryButton()->text(), QString::fromUtf8("Позже"));
  expectWholeAtEverySize(QStringLiteral("update-dialog-optional"));
  setLanguage(QStringLiteral("en"));

  click(window->secondaryButton());
  idle();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(stored(UpdateSnooze::kKey), snoozeUntil24HoursFromNow(2080));
  // Once per run: neither a return to the foreground nor a new page brings it back.
  resume();
  idle();
  EXPECT_EQ(dialog(), nullptr);

  // The next start within the day: no dialog, but the banner offers the update.
  unmountHome();
  // A new container stands for a new start. The preferences file stays in the temporary folder, so
  // the snooze is found again, while the record of the shown offer starts anew.
  rebuild(core::UserPrefs::defaults());
  mountHome();
  startupReady();
  // 23 hours after the snooze was written, one hour short of its end. The jump comes before the
  // release, so the check of the snooze sees the later time.
  scheduler.jump(23h);
  publishRelease(2080);
  idle();
  EXPECT_EQ(dialog(), nullptr);
  // A snoozed offer counts as dealt with for this run even though no dialog was seen.
  EXPECT_EQ(shownBuild(), 2080);
  ASSERT_TRUE(_banner->isVisible());
  EXPECT_EQ(_banner->message(), "Version 1.4.0 is available");
  EXPECT_TRUE(_banner->actionButton()->isVisible());
  EXPECT_EQ(_banner->actionButton()->text(), "Update");

  // A start after the day is over shows it again.
  unmountHome();
  rebuild(core::UserPrefs::defaults());
  mountHome();
  startupReady();
  // The jumps add up to 23 + 2 = 25 hours, past the 24 of the snooze.
  scheduler.jump(2h);
  publishRelease(2080);
  ASSERT_TRUE(dialogShows());
}

TEST_F(UpdateWindowHostTest, ADismissedOptionalOfferIsSnoozedAnOutdatedOneIsNot) {
  const struct {
    const char* name;
    bool required;
    const char* body;
    bool snoozed;
  } cases[] = {
      {"optional", false,
       "We have prepared a new version of QOX with genuinely useful improvements.", true},
      {"outdated", true,
       "This version of the app is out of date. Update the app to keep using it", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows publish build 2080, so the snooze left by the optional row would otherwise still
    // be stored when the outdated row expects none.
    std::filesystem::remove_all(temp.path() / "prefs");
    rebuild(core::UserPrefs::defaults());
    mountHome(QSize(632, 720));
    startupReady();
    publishRelease(2080, c.required);
    ASSERT_TRUE(dialogShows());
    EXPECT_EQ(dialog()->bodyLabel()->text(), c.body);
    // An outdated offer has no way to put it off.
    EXPECT_EQ(dialog()->secondaryButton() != nullptr, !c.required);
    if (c.required) {
      expectWholeAtEverySize(QStringLiteral("update-dialog-outdated"));
      setLanguage(QStringLiteral("ru"));
      EXPECT_EQ(dialog()->bodyLabel()->text(),
                QString::fromUtf8("Версия приложения устарела. Обнови приложение, чтобы продолжить "
                                  "использование"));
      expectWholeAtEverySize(QStringLiteral("update-dialog-outdated"));
      setLanguage(QStringLiteral("en"));
    }

    // Escape: no result.
    overlays().closeTopmost();
    idle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(stored(UpdateSnooze::kKey).has_value(), c.snoozed);
    // Recorded for both kinds: even the outdated offer, which leaves no snooze, does not return on
    // resume within the same run.
    EXPECT_EQ(shownBuild(), 2080);
    resume();
    idle();
    EXPECT_EQ(dialog(), nullptr);
    unmountHome();
  }
}

TEST_F(UpdateWindowHostTest, ANewerBuildIsShownOnceTheOpenDialogCloses) {
  mountHome();
  startupReady();
  publishRelease(2080);
  ASSERT_TRUE(dialogShows());
  UpdateWindow* first = dialog();

  publishRelease(2081);
  settle();
  // Never two dialogs at a time.
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(dialog(), first);

  // Later puts off build 2080 only, so 2081 is free to appear as soon as the first dialog is gone.
  click(first->secondaryButton());
  ASSERT_TRUE(
      runUntil([this] { return shownBuild() == 2081 && dialog() != nullptr; }, 5s, &scheduler));
  // The snooze of the closed dialog names its own build.
  EXPECT_EQ(stored(UpdateSnooze::kKey)->substr(0, 5), "2080:");
}

TEST_F(UpdateWindowHostTest, UpdateStartsTheInstall) {
  mountHome();
  startupReady();
  publishRelease(2080);
  ASSERT_TRUE(dialogShows());
  // Checked before the click, so that the downloading phase seen afterwards is known to come from
  // the button.
  ASSERT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::idle);

  click(dialog()->primaryButton());
  settle();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::downloading);
  // The host counts as showing until the install attempt ends, not just until the dialog closes.
  // idle() would wait out its 5 s here, hence the plain settle() above.
  EXPECT_TRUE(_host->showing());
  // The release host gives up: the attempt ends as failed, and the host is free again. Nothing
  // was put off.
  ASSERT_TRUE(downloadFails());
  ASSERT_TRUE(runUntil([this] { return !_host->showing(); }, 10s, &scheduler));
  EXPECT_EQ(stored(UpdateSnooze::kKey), std::nullopt);
  EXPECT_EQ(_banner->message(), "Update failed");
  EXPECT_EQ(_banner->actionButton()->text(), "Try again");
}

TEST_F(UpdateWindowHostTest, ARejectedReleaseShowsNoDialog) {
  mountHome();
  startupReady();
  publishRelease(2080);
  // A rejected release withdraws the offer itself, so the host has nothing to show; the banner
  // reports the failure without a button to retry.
  setFlow(UpdatePhase::rejected);
  idle();
  EXPECT_EQ(updateOfferProvider(ref()).get(), std::nullopt);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(_banner->message(), "Update failed");
  EXPECT_FALSE(_banner->actionButton()->isVisible());
}

TEST_F(UpdateWindowHostTest, AFailedSnoozeCheckLeavesTheOfferForTheNextTry) {
  // A folder where the preferences file should be: reading the snooze fails.
  std::filesystem::create_directories(temp.path() / "broken" / "preferences.json");
  // Replaced before the page is mounted, so the host's first look at the snooze already meets the
  // broken path.
  preferencesFile = std::make_shared<PlainKeyValueFile>(temp.path() / "broken");
  mountHome();
  startupReady();
  publishRelease(2080);
  idle();
  EXPECT_EQ(dialog(), nullptr);
  // An offer is recorded only once its snooze could be read. Recording it earlier would keep the
  // retry below from showing it.
  EXPECT_EQ(shownBuild(), std::nullopt);

  std::filesystem::remove_all(temp.path() / "broken");
  resume();
  ASSERT_TRUE(dialogShows());
  EXPECT_EQ(shownBuild(), 2080);
}

TEST_F(UpdateWindowHostTest, AFailureAfterTheDialogShowedLeavesTheOfferRecorded) {
  mountHome();
  startupReady();
  publishRelease(2080);
  ASSERT_TRUE(dialogShows());
  // The snooze cannot be written any more.
  std::filesystem::remove_all(temp.path() / "prefs");
  // A plain file takes the folder's name, so no preferences file can be created beneath it.
  temp.write("prefs", "x");

  click(dialog()->secondaryButton());
  idle();
  // The failed write must not leave the host busy, or later offers would wait for good.
  EXPECT_FALSE(_host->showing());
  EXPECT_EQ(shownBuild(), 2080);
  resume();
  idle();
  EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace qox::app::testing
