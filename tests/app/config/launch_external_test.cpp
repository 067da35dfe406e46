/*
 * Checks how launchExternal() opens a page and what it answers. One test replaces the system
 * opener to check the https rule; another replaces the whole launcher to check that a launch ends
 * the resume cooldown and that a result or exception becomes a bool. The fakes go into Overrides
 * before make() builds the container, and awaited() runs the returned task. The last test reads
 * the support link with and without an override.
 */
#include "app/config/launch_external.h"
#include "app/platform/platform_entries.h"
#include "app/supervision/supervision_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/config/support_links.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/supervision/resume_cooldown.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

struct Launched {
  QUrl uri;
  LaunchMode mode;
};

// Runs the task to its end; the launchers here never wait on time.
bool awaited(QCoro::Task<bool> task) {
  auto result = std::make_shared<std::optional<bool>>();
  // QCoro tasks start at once, so this runs until the launch finishes or suspends, and the check
  // below fails if no result has come by then. The lambda takes its state as parameters because
  // these are kept in the coroutine frame, while captures would die with the temporary lambda.
  [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    *out = co_await t;
  }(std::move(task), result);
  EXPECT_TRUE(result->has_value());
  return result->value_or(false);
}

class LaunchExternalTest : public ::testing::Test {
 protected:
  AppContainer& make(Overrides overrides) {
    // A second call replaces the container, so a reference from the earlier call is no longer
    // valid.
    container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
    return *container;
  }

  // Declared before the container, so it is destroyed after it.
  qox::testing::FakeScheduler scheduler;
  std::unique_ptr<AppContainer> container;
};

TEST_F(LaunchExternalTest, BothModesOpenHttpsPagesInTheSystemBrowserAndNothingElse) {
  std::vector<QUrl> opened;
  bool opens = true;
  Overrides overrides;
  overrides.systemOpener = [&](const QUrl& uri) {
    opened.push_back(uri);
    return opens;
  };
  AppContainer& ref = make(std::move(overrides));

  const QUrl page(QStringLiteral("https://example.org/terms/"));
  EXPECT_TRUE(awaited(launchExternal(ref, page, LaunchMode::externalApplication)));
  EXPECT_TRUE(awaited(launchExternal(ref, page, LaunchMode::inAppBrowserView)));
  EXPECT_FALSE(awaited(launchExternal(ref, QUrl(QStringLiteral("http://example.org/")),
                                      LaunchMode::externalApplication)));
  EXPECT_FALSE(awaited(launchExternal(ref, QUrl(QStringLiteral("file:///etc/passwd")),
                                      LaunchMode::inAppBrowserView)));
  // Four launches were asked for, but just the two https ones may reach the opener.
  EXPECT_EQ(opened, (std::vector<QUrl>{page, page}));

  opens = false;
  EXPECT_FALSE(awaited(launchExternal(ref, page, LaunchMode::externalApplication)));
}

TEST_F(LaunchExternalTest, EndsTheResumeCooldownAndAnswersWhatTheLauncherAnswers) {
  std::vector<Launched> launched;
  bool answer = true;
  bool throws = false;
  Overrides overrides;
  overrides.externalLauncher = [&](QUrl uri, LaunchMode mode) -> QCoro::Task<bool> {
    // Logged before the throw, so the failing third launch counts too and the size below is 3.
    launched.push_back({uri, mode});
    if (throws) throw std::runtime_error("no browser");
    co_return answer;
  };
  AppContainer& ref = make(std::move(overrides));
  const QUrl chat(QStringLiteral("https://example.org/chat"));

  // The cooldown has to be running first, or the check after the launch would prove nothing.
  ASSERT_TRUE(resumeCooldownProvider(ref).claim());
  ASSERT_TRUE(resumeCooldownProvider(ref).coolingDown());
  EXPECT_TRUE(awaited(launchExternal(ref, chat, LaunchMode::inAppBrowserView)));
  EXPECT_FALSE(resumeCooldownProvider(ref).coolingDown());

  answer = false;
  EXPECT_FALSE(awaited(launchExternal(ref, chat, LaunchMode::externalApplication)));
  throws = true;
  EXPECT_FALSE(awaited(launchExternal(ref, chat, LaunchMode::externalApplication)));

  ASSERT_EQ(launched.size(), 3u);
  EXPECT_EQ(launched[0].uri, chat);
  EXPECT_EQ(launched[0].mode, LaunchMode::inAppBrowserView);
  EXPECT_EQ(launched[1].mode, LaunchMode::externalApplication);
}

TEST_F(LaunchExternalTest, TheSupportLinkIsTheBuiltInBotUnlessReplaced) {
  EXPECT_EQ(iosSupportUrlProvider(make({})), supportBotUrl());

  // An override holding an empty link differs from no override: it yields nullopt, while the
  // default container above yields the bot.
  Overrides none;
  none.supportUrl = std::optional<QUrl>();
  EXPECT_EQ(iosSupportUrlProvider(make(std::move(none))), std::nullopt);
}

}  // namespace
}  // namespace qox::app
