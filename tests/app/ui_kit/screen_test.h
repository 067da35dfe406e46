#pragma once

#include <QAccessible>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/build_flags.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/feature_records/ios_account.h"
#include "app/platform/platform_animations.h"
#include "app/prefs/plain_key_value_file.h"
#include "app/shell/overlay_host.h"
#include "app/views/announcer.h"
#include "app/views/clipboard.h"
#include "core/prefs/user_prefs.h"
#include "core/runtime/one_shot.h"
#include "tests/app/state/fake_online_monitor.h"
#include "tests/app/state/fake_subscription_service.h"
#include "tests/app/state/fake_tunnel_engine.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/subscription/memory_subscription_store.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// The platform's animation setting, as the test sets it.
class FakePlatformAnimations final : public PlatformAnimations {
 public:
  explicit FakePlatformAnimations(bool off) : _off(off) {}
  const State<bool>& animationsOff() const override { return _off; }
  void setOff(bool off) { _off.set(off); }

 private:
  State<bool> _off;
};

// Every address handed to the system's opener; it answers `opens`.
struct RecordingOpener {
  std::vector<QUrl> opened;
  bool opens = true;
};

// Every text copied; a copy answers `succeeds`, or, while `held` is set, waits for the test to
// set the gate's answer.
class RecordingClipboard final : public Clipboard {
 public:
  QCoro::Task<bool> setText(QString text) override {
    copied.append(text);
    if (auto gate = held) co_return co_await gate->wait();
    co_return succeeds;
  }
  QStringList copied;
  bool succeeds = true;
  std::shared_ptr<core::OneShot<bool>> held;
};

class RecordingAnnouncer final : public Announcer {
 public:
  struct Announcement {
    QString source;  // the object name of the announcing view
    QString text;
  };
  void announce(QWidget& source, const QString& text) override {
    announced.push_back({source.objectName(), text});
  }
  QStringList texts() const;
  std::vector<Announcement> announced;
};

// An account that is signed in and owes no legal step: the router stays where it is sent.
class SignedInAccount final : public AccountStateSource {
 public:
  SignedInAccount();
  const State<IosAccountState>& state() const override { return _state; }
  QCoro::Task<> refresh() override { co_return; }
  QCoro::Task<> checkDeletion() override { co_return; }

 private:
  State<IosAccountState> _state;
};

// What a task the test started has come to.
template <typename T>
struct Awaited {
  bool done = false;
  T value{};
};

template <typename T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, std::shared_ptr<Awaited<T>> out) {
  out->value = co_await task;
  out->done = true;
}

// Starts the task; the test moves time (settle, advance) to let it end.
template <typename T>
std::shared_ptr<Awaited<T>> launch(QCoro::Task<T> task) {
  auto out = std::make_shared<Awaited<T>>();
  awaitInto(std::move(task), out);
  return out;
}

// A host window for screen tests: the theme's palette and font, a layout without margins, and
// the English locale until a test switches.
std::unique_ptr<QWidget> makeScreenHost(const QString& objectName);
// Saves what the host shows as <artifacts>/screens/<name>-<language>-<width>x<height>.png (the
// artifacts folder is $QOX_TEST_ARTIFACTS, else the build's) and answers the file's path.
QString saveScreenshot(QWidget& host, const QString& name, const QString& language);

// The ground every screen test stands on: a root container over fakes on virtual time (the
// engine, monitor and subscription owner of the state tests, the subscription record and
// preferences in memory), motion off unless the test turns it on, a recording external opener,
// clipboard and announcer, and a host window whose locale follows the preferences' language as the
// shell's does (English until the test switches). Views are mounted in the host, which saves
// screenshots.
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest();
  ~ScreenTest() override;

  // The container, made on first use with the preferences given to rebuild (the defaults).
  AppContainer& ref();
  // Replaces the container (before any view uses it).
  void rebuild(core::UserPrefs prefs);

  // The platform turns animations off or on; motion follows (the build allows it).
  void setMotion(bool on) { animations->setOff(!on); }
  // Switches the app's language through the preferences; every mounted view hears of it.
  void setLanguage(const QString& code);
  QString language() const;

  // Puts the view into the host window at the size and shows it; the host owns it.
  QWidget* mount(QWidget* view, QSize size = QSize(390, 720));
  QWidget& host() { return *_host; }
  // The layer of dialogs and sheets over the host window, over the container's router.
  OverlayHost& overlays();
  void resizeHost(QSize size);
  // Delivers posted events and queued work.
  void settle();
  void advance(core::Duration d);

  // A left click at the point of the widget (its centre by default), delivered through its
  // window, so it lands on whatever is on top there.
  static void click(QWidget* widget, QPoint at = QPoint(-1, -1));
  // The accessible interface of the widget; never null for a widget.
  static QAccessibleInterface* accessible(QWidget* widget);
  // The colour of the host window's pixel at the point (host coordinates).
  QColor pixel(QPoint at);

  // Saves the host window as <artifacts>/screens/<name>-<language>-<w>x<h>.png, the artifacts
  // folder being $QOX_TEST_ARTIFACTS or the build's test-artifacts; answers the file's path.
  QString screenshot(const QString& name);
  // Checks the host at the minimum, default and a wide size in the current language and saves
  // the screenshots (expectWholeAtEverySize).
  void expectWholeAtEverySize(const QString& name, bool scrollsAtDefault = false);

  qox::testing::FakeScheduler scheduler;
  std::shared_ptr<FakeTunnelEngine> engine = std::make_shared<FakeTunnelEngine>(scheduler);
  std::shared_ptr<FakeOnlineMonitor> monitor = std::make_shared<FakeOnlineMonitor>(scheduler);
  std::shared_ptr<FakeSubscriptionService> service =
      std::make_shared<FakeSubscriptionService>(scheduler);
  // The stored subscription record the manifest URL is read from (none by default).
  std::shared_ptr<core::testing::MemorySubscriptionStore> store =
      std::make_shared<core::testing::MemorySubscriptionStore>();
  std::shared_ptr<MemoryPrefsStore> prefsStore = std::make_shared<MemoryPrefsStore>();
  std::shared_ptr<FakePlatformAnimations> animations =
      std::make_shared<FakePlatformAnimations>(true);
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  RecordingClipboard clipboard;
  RecordingAnnouncer announcer;
  // Set before the container is made: changes the overrides further (the account, the build's
  // flags, the support link) after the kit has set its own.
  std::function<void(Overrides&)> moreOverrides;
  // Set before the container is made: the build's flags, the account the router reads and the
  // plain preferences file (the container's own, and none, otherwise).
  std::optional<BuildFlags> buildFlags;
  std::shared_ptr<AccountStateSource> accountState;
  std::shared_ptr<PlainKeyValueFile> preferencesFile;

 private:
  void _followLanguage();

  core::UserPrefs _prefs = core::UserPrefs::defaults();
  std::unique_ptr<AppContainer> _container;
  std::unique_ptr<QWidget> _host;
  OverlayHost* _overlays = nullptr;
  core::Subscription _language;
  Clipboard::Override _clipboardInPlace{clipboard};
  Announcer::Override _announcerInPlace{announcer};
};

}  // namespace qox::app::testing
