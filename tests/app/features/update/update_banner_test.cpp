/*
 * Checks the update banner and the update button against the states that feed them: the update
 * flow, the store update and the release reported by the update check. Tests write a state
 * directly through setFlow, setStore or publishRelease, settle, and read the widget back as text,
 * button, progress bar and accessible node. Two tests instead press the control and let a real
 * download start against a local host that never answers, ending it with downloadFails. Expected
 * texts are kept in tables and mostly run in English and Russian.
 */
#include "app/feature_records/feature_entries.h"
#include "app/features/update/update_available_row.h"
#include "app/update/update_entries.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>

#include "app/features/home/home_screen.h"
#include "app/features/update/update_button.h"
#include "app/update/play_update_notifier.h"
#include "app/update/update_flow_notifier.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/features/update/update_prompt_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/layout_check.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {
namespace {

class UpdateBannerTest : public UpdatePromptTest {
 protected:
  // The stretch under the banner takes the spare height, so the banner keeps the height it asks
  // for and wrapping can be measured. The page owns the banner through Qt parenting.
  UpdateAvailableRow* mountBanner(QSize size = QSize(390, 200)) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    _banner = new UpdateAvailableRow(ref(), page);
    layout->addWidget(_banner);
    layout->addStretch(1);
    mount(page, size);
    return _banner;
  }
  // Sets the store state directly, without a store, and settles so the banner has caught up on
  // return.
  void setStore(PlayUpdatePhase phase, double progress = 0) {
    playUpdateProvider(ref()).state().set(PlayUpdate{phase, 7, progress});
    settle();
  }

  UpdateAvailableRow* _banner = nullptr;
};

// One expected look of the banner. An action of nullopt means the button must be hidden, and bar
// tells whether progress is shown.
struct Row {
  const char* name;
  UpdatePhase phase;
  double progress;
  const char* english;
  const char* russian;
  std::optional<const char*> englishAction;
  std::optional<const char*> russianAction;
  bool bar;
};

TEST_F(UpdateBannerTest, EveryPhaseOfTheFlowHasItsRow) {
  // The percentage is cut, not rounded: 0.427 reads 42% and 0.999 reads 99%, so 100% is not
  // announced before the download is complete. The progress bar still gets the exact fraction.
  const Row rows[] = {
      {"idle", UpdatePhase::idle, 0, "Version 1.4.0 is available", "Доступна версия 1.4.0",
       "Update", "Обновить", false},
      {"downloading", UpdatePhase::downloading, 0.427, "Downloading 1.4.0… 42%",
       "Загрузка 1.4.0… 42%", std::nullopt, std::nullopt, true},
      {"almost downloaded", UpdatePhase::downloading, 0.999, "Downloading 1.4.0… 99%",
       "Загрузка 1.4.0… 99%", std::nullopt, std::nullopt, true},
      {"ready", UpdatePhase::ready, 1, "Version 1.4.0 is ready", "Версия 1.4.0 готова", "Install",
       "Установить", false},
      {"installing", UpdatePhase::installing, 1, "Installing the update…",
       "Установка обновления…", std::nullopt, std::nullopt, false},
      {"needsPermission", UpdatePhase::needsPermission, 1,
       "Allow QOX to install apps, then come back", "Разреши QOX установку приложений и вернись",
       "Install", "Установить", false},
      {"failed", UpdatePhase::failed, 0.3, "Update failed", "Не удалось обновить", "Try again",
       "Повторить", false},
      {"rejected", UpdatePhase::rejected, 0, "Update failed", "Не удалось обновить", std::nullopt,
       std::nullopt, false},
  };
  // The fixture builds the version as 1.4. followed by the build minus 2080, so build 2080 gives
  // the 1.4.0 expected in the texts.
  publishRelease(2080);
  mountBanner();
  for (const char* language : {"en", "ru"}) {
    // The banner stays mounted through both passes, so the second one also proves that an existing
    // banner takes up a new language.
    setLanguage(QString::fromLatin1(language));
    const bool ru = QLatin1String(language) == QLatin1String("ru");
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " " + language);
      setFlow(row.phase, row.progress);
      settle();
      const QString message = QString::fromUtf8(ru ? row.russian : row.english);
      const std::optional<const char*> action = ru ? row.russianAction : row.englishAction;
      ASSERT_TRUE(_banner->isVisible());
      EXPECT_EQ(_banner->message(), message);
      // A rejected release shows the same message as a failed one but offers no button, so the
      // action is checked apart from the message.
      EXPECT_EQ(_banner->actionButton()->isVisible(), action.has_value());
      if (action) {
        EXPECT_EQ(_banner->actionButton()->text(), QString::fromUtf8(*action));
        EXPECT_TRUE(_banner->actionButton()->isEnabled());
      }
      EXPECT_EQ(_banner->progressShown(), row.bar);
      if (row.bar) {
        EXPECT_DOUBLE_EQ(_banner->progress(), row.progress);
      }
      // A message that wraps makes the box taller rather than being cut.
      StyledLabel* label = _banner->messageLabel();
      // heightForWidth is the height the wrapped text needs at the label's present width; a
      // smaller label would cut off its last line.
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));

      // One element for screen readers: a button with its step, text without one.
      QAccessibleInterface* node = accessible(_banner);
      // The label and the button must not show up as children, or a screen reader would read the
      // message twice.
      EXPECT_EQ(node->childCount(), 0);
      EXPECT_EQ(node->role(), action ? QAccessible::Button : QAccessible::StaticText);
      // The name joins message and step, for example "Update failed. Try again"; without a step it
      // is the message alone.
      EXPECT_EQ(node->text(QAccessible::Name),
                action ? message + QStringLiteral(". ") + QString::fromUtf8(*action) : message);
    }
  }
}

TEST_F(UpdateBannerTest, TheStoreUpdateSpeaksWhenTheFlowHoldsNoRelease) {
  // The phase column is not read in this test. The store phase comes from the phases array below,
  // matched by index, so both lists must keep the same order and length.
  const Row rows[] = {
      {"downloading", UpdatePhase::idle, 0.427, "Downloading the update… 42%",
       "Загрузка обновления… 42%", std::nullopt, std::nullopt, true},
      {"downloaded", UpdatePhase::idle, 1, "The update is ready", "Обновление загружено",
       "Restart", "Перезапустить", false},
      {"installing", UpdatePhase::idle, 1, "Installing the update…", "Установка обновления…",
       std::nullopt, std::nullopt, false},
      {"failed", UpdatePhase::idle, 0, "Update failed", "Не удалось обновить", "Try again",
       "Повторить", false},
  };
  const PlayUpdatePhase phases[] = {PlayUpdatePhase::downloading, PlayUpdatePhase::downloaded,
                                    PlayUpdatePhase::installing, PlayUpdatePhase::failed};
  mountBanner();
  // With neither a release nor a store update there is nothing to show, so the banner starts
  // hidden.
  EXPECT_FALSE(_banner->isVisible());
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    const bool ru = QLatin1String(language) == QLatin1String("ru");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(std::string(row.name) + " " + language);
      setStore(phases[i], row.progress);
      const std::optional<const char*> action = ru ? row.russianAction : row.englishAction;
      ASSERT_TRUE(_banner->isVisible());
      EXPECT_EQ(_banner->message(), QString::fromUtf8(ru ? row.russian : row.english));
      EXPECT_EQ(_banner->actionButton()->isVisible(), action.has_value());
      if (action) {
        EXPECT_EQ(_banner->actionButton()->text(), QString::fromUtf8(*action));
      }
      EXPECT_EQ(_banner->progressShown(), row.bar);
      if (row.bar) {
        // Downloading is the only row here with a bar, hence the fixed value.
        EXPECT_DOUBLE_EQ(_banner->progress(), 0.427);
      }
      // The provider and the widget must agree, since other views can read the provider to learn
      // whether the banner takes up room.
      EXPECT_TRUE(updateBannerVisibleProvider(ref()).get());
    }
  }
  // Nothing to say about a store update that is only available, or none.
  for (const PlayUpdatePhase quiet : {PlayUpdatePhase::available, PlayUpdatePhase::none}) {
    setStore(quiet);
    EXPECT_FALSE(_banner->isVisible());
    EXPECT_FALSE(updateBannerVisibleProvider(ref()).get());
  }

  // A release of the flow comes first.
  setStore(PlayUpdatePhase::downloaded);
  setLanguage(QStringLiteral("en"));
  publishRelease(2080);
  settle();
  EXPECT_EQ(_banner->message(), "Version 1.4.0 is available");
}

TEST_F(UpdateBannerTest, TheBannerAppearsWithAReleaseInAnyPhase) {
  mountBanner();
  // Provider and widget are checked side by side, before a release, with one and after it is gone.
  EXPECT_FALSE(updateBannerVisibleProvider(ref()).get());
  EXPECT_FALSE(_banner->isVisible());
  publishRelease(2080);
  settle();
  EXPECT_TRUE(updateBannerVisibleProvider(ref()).get());
  EXPECT_TRUE(_banner->isVisible());
  for (const UpdatePhase phase : {UpdatePhase::downloading, UpdatePhase::rejected}) {
    setFlow(phase);
    EXPECT_TRUE(updateBannerVisibleProvider(ref()).get());
  }
  // The check no longer reports a release: the flow lets go of it, and the banner goes.
  appUpdateProvider(ref()).set(std::make_shared<const AppUpdate>());
  settle();
  EXPECT_FALSE(updateBannerVisibleProvider(ref()).get());
  EXPECT_FALSE(_banner->isVisible());
}

TEST_F(UpdateBannerTest, ItsButtonAndAScreenReadersPressRunTheStep) {
  publishRelease(2080);
  mountBanner();
  ASSERT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::idle);
  // A real click in the idle phase starts the download. The release host accepts the connection
  // but sends nothing, so the flow stays in downloading at 0% until the test drops the connection.
  click(_banner->actionButton());
  settle();
  EXPECT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::downloading);
  EXPECT_EQ(_banner->message(), "Downloading 1.4.0… 0%");
  // No step while downloading: plain text for screen readers.
  EXPECT_EQ(accessible(_banner)->role(), QAccessible::StaticText);

  // The release host gives up on the download.
  ASSERT_TRUE(downloadFails());
  settle();
  EXPECT_EQ(_banner->message(), "Update failed");
  QAccessibleInterface* node = accessible(_banner);
  ASSERT_NE(node->actionInterface(), nullptr);
  // Goes through the accessibility interface instead of the mouse; from failed, the step is a
  // retry, so the flow must be downloading again.
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::downloading);
  // Ends the second download too, so the test does not finish with one still running.
  EXPECT_TRUE(downloadFails());
}

// Beside the message while the message keeps its words whole, under it otherwise.
TEST_F(UpdateBannerTest, TheButtonMovesUnderTheMessageWhenTheRowIsTooNarrowForItsWords) {
  publishRelease(2080);
  mountBanner(QSize(390, 200));
  // The same Russian permission text is tried at 390 and at 320 wide: beside the button at the
  // first, above it at the second. The other rows show that 320 alone does not move the button;
  // the length of the words decides.
  const struct {
    const char* language;
    UpdatePhase phase;
    int width;
    bool below;
  } cases[] = {
      {"en", UpdatePhase::idle, 390, false},
      {"ru", UpdatePhase::needsPermission, 390, false},
      {"ru", UpdatePhase::needsPermission, 320, true},
      {"ru", UpdatePhase::ready, 320, false},  // short words: beside, on three lines
      {"en", UpdatePhase::ready, 320, false},
      {"ru", UpdatePhase::downloading, 320, false},  // no button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
    setLanguage(QString::fromLatin1(c.language));
    setFlow(c.phase, 0.5);
    // The host is resized last, after language and phase, so the layout is measured with the text
    // of this case.
    resizeHost(QSize(c.width, 200));
    EXPECT_EQ(_banner->buttonBelow(), c.below);
    EXPECT_TRUE(showsEveryTextWhole(host(), true));
    if (c.below) {
      // At the end of the box, under the message.
      const QRect message = _banner->messageLabel()->geometry();
      const QRect button = _banner->actionButton()->geometry();
      // Checks the place itself and not just the flag: the button starts no higher than the
      // message's bottom edge and further right than its left edge.
      EXPECT_GE(button.top(), message.bottom());
      EXPECT_GT(button.left(), message.left());
    }
  }
}

// The banner where the user meets it, under the location card of home: every text whole from
// the smallest window to a wide one, and no scroll bar at the default size.
TEST_F(UpdateBannerTest, Screenshots) {
  publishRelease(2080);
  startupReady();
  // Startup is set to ready before the home screen is built, so it is mounted in the state a user
  // meets after launch.
  mount(new HomeScreen(ref(), [] {}), kDefaultWindow);
  const struct {
    const char* state;
    UpdatePhase phase;
    double progress;
  } states[] = {
      {"idle", UpdatePhase::idle, 0},     {"downloading", UpdatePhase::downloading, 0.427},
      {"ready", UpdatePhase::ready, 1},   {"needs-permission", UpdatePhase::needsPermission, 1},
      {"failed", UpdatePhase::failed, 0},
  };
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const auto& s : states) {
      setFlow(s.phase, s.progress);
      settle();
      // The banner is looked up inside the home screen on each pass, as the test did not create
      // it; a hidden one stops the test before any screenshot is taken.
      ASSERT_TRUE(host().findChild<UpdateAvailableRow*>()->isVisible());
      // The state becomes part of the screenshot name, for example home-update-ready, so the
      // states do not overwrite one another.
      expectWholeAtEverySize(QStringLiteral("home-update-") + QString::fromLatin1(s.state));
    }
  }
}

TEST_F(UpdateBannerTest, TheUpdateButtonNamesTheStepAndIsEnabledOnlyWithARelease) {
  // The label follows the phase, while enabled also needs a release: idle without one still reads
  // Update but cannot be pressed. Downloading and rejected have a release but no step to run, so
  // they are disabled as well.
  const struct {
    const char* name;
    bool release;
    UpdatePhase phase;
    const char* label;
    bool enabled;
  } cases[] = {
      {"no release", false, UpdatePhase::idle, "Update", false},
      {"idle", true, UpdatePhase::idle, "Update", true},
      {"downloading", true, UpdatePhase::downloading, "Downloading 1.4.0… 0%", false},
      {"ready", true, UpdatePhase::ready, "Install", true},
      {"failed", true, UpdatePhase::failed, "Try again", true},
      {"rejected", true, UpdatePhase::rejected, "Update failed", false},
  };
  auto* button = new UpdateButton(ref());
  mount(button, QSize(390, 100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appUpdateProvider(ref()).set(c.release ? std::make_shared<const AppUpdate>(
                                                  AppUpdate{.release = release(2080)})
                                            : std::make_shared<const AppUpdate>());
    // setFlow puts a release into the flow itself, so the case without a release must skip it.
    if (c.release) setFlow(c.phase);
    settle();
    EXPECT_EQ(button->text(), c.label);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    EXPECT_EQ(button->kind(), ButtonKind::outlined);
  }
  // The last case left the flow in rejected, so the mounted button must now show that label in
  // Russian.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(button->text(), QString::fromUtf8("Не удалось обновить"));
  // Back to idle, which enables the button again, so the click below has a step to run.
  setFlow(UpdatePhase::idle);
  settle();
  EXPECT_EQ(button->text(), QString::fromUtf8("Обновить"));
  click(button);
  settle();
  EXPECT_EQ(updateFlowProvider(ref()).flow().phase, UpdatePhase::downloading);
  // Ends the download the click began and shows that it had really started, as the flow can reach
  // failed from here.
  EXPECT_TRUE(downloadFails());
}

}  // namespace
}  // namespace qox::app::testing
