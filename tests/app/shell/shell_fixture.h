#pragma once

#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/lookup_app_localizations.h"
#include "app/prefs/prefs_store.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/shell/qox_app.h"
#include "app/shell/shell_account.h"
#include "app/supervision/resume_cooldown.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "tests/app/state/memory_prefs_store.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

// Records which account operations the shell started. An operation may be held open (to show
// that nobody waits for it) or fail.
class RecordingAccount final : public ShellAccount {
 public:
  explicit RecordingAccount(core::Scheduler& scheduler) : _scheduler(scheduler) {}

  bool deletionPending() const override { return pending; }
  QCoro::Task<> refresh() override { return _run("refresh"); }
  QCoro::Task<> checkDeletion() override { return _run("checkDeletion"); }

  // Holds every later operation until release().
  void hold() { _gate = std::make_shared<core::OneShot<bool>>(_scheduler); }
  void release() {
    if (_gate) _gate->setValue(true);
  }

  bool pending = false;
  bool fail = false;
  std::vector<std::string> calls;
  int finished = 0;

 private:
  QCoro::Task<> _run(std::string name) {
    calls.push_back(name);
    if (fail) throw std::runtime_error("session lookup refused");
    if (auto gate = _gate) co_await gate->wait();
    ++finished;
  }

  core::Scheduler& _scheduler;
  std::shared_ptr<core::OneShot<bool>> _gate;
};

// The shell over real state objects: a router over redirect inputs the test sets, the
// preferences notifier over a memory store, the resume cooldown and entry notifier on virtual
// time, a broadcast link stream such as the container's, and a recording account.
class ShellTest : public ::testing::Test {
 protected:
  // Signed in with nothing pending; account mode off reads the subscription phase instead.
  static RedirectInputs signedIn(bool accountMode) {
    RedirectInputs in;
    in.accountMode = accountMode;
    in.phase = core::SubscriptionPhase::ready;
    in.signedIn = true;
    in.legalRequired = false;
    return in;
  }

  void makeRouter() {
    router = std::make_unique<Router>(scheduler, [this] {
      return RouterInputs{inputs.get(), entry.current().phase == EntryPhase::growing};
    });
    router->refreshOn(inputs);
  }

  // The shell with the given account mode and system locales.
  void makeApp(bool accountMode, QStringList systemLocales = {QStringLiteral("en-US")}) {
    if (!router) makeRouter();
    app = std::make_unique<QoxApp>(
        *router, *prefs, cooldown, accountMode, account, entry,
        [this](QoxApp::Link listener) { return links.listen(std::move(listener)); }, pending,
        lookupAppLocalizations, [systemLocales] { return systemLocales; });
  }

  void TearDown() override {
    app.reset();
    router.reset();
    scheduler.runPending();
  }

  qox::testing::FakeScheduler scheduler;
  MemoryPrefsStore store;
  std::unique_ptr<UserPrefsNotifier> prefs =
      std::make_unique<UserPrefsNotifier>(scheduler, store, core::UserPrefs{});
  ResumeCooldown cooldown{scheduler};
  EntryNotifier entry;
  RecordingAccount account{scheduler};
  core::EventStream<QUrl> links{scheduler};
  State<std::optional<std::string>> pending;
  State<RedirectInputs> inputs{signedIn(true)};
  std::unique_ptr<Router> router;
  std::unique_ptr<QoxApp> app;
};

}  // namespace qox::app::testing
