/*
 * Follows user preferences from the key-value file, through the store that works on it off the UI
 * thread, up to the notifier that holds the current state and writes each change out. The file
 * tests use a temporary folder and often open a second object on the same path, to see what is
 * really on disk. The notifier tests use a slow store on a fake clock, which makes the order and
 * merging of writes visible. The last tests cover the choice of the app language.
 */
#include <QtGlobal>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/prefs/current_app_language.h"
#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/shared_preferences_prefs_store.h"
#include "app/prefs/user_prefs_notifier.h"
#include "tests/app/state/debug_lines.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::UserPrefs;
using qox::app::testing::DebugLines;
using qox::testing::FakeScheduler;
using qox::testing::runTask;
using qox::testing::TempDirTest;

using PlainKeyValueFileTest = TempDirTest;

TEST_F(PlainKeyValueFileTest, KeepsEachKeyInOnePrivateFile) {
  PlainKeyValueFile file(temp.path() / "QOX");
  // Nothing exists on disk yet: a missing file reads as a missing key, not as an error.
  EXPECT_EQ(file.read("qox.prefs.v1"), std::nullopt);
  file.write("qox.prefs.v1", R"({"location":"auto"})");
  file.write("qox.reconnect_after_update", "1");
  file.remove("qox.missing");
  EXPECT_EQ(file.read("qox.prefs.v1"), R"({"location":"auto"})");
  file.remove("qox.reconnect_after_update");
  EXPECT_EQ(file.read("qox.reconnect_after_update"), std::nullopt);
  // The file is one JSON object with string values, so the quotes of the stored JSON text are
  // escaped. The removed key leaves no trace.
  EXPECT_EQ(temp.read("QOX/preferences.json"), R"({"qox.prefs.v1":"{\"location\":\"auto\"}"})");

#if !defined(_WIN32)
  struct stat info {};
  ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
  // The mask keeps the permission bits only: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

// The reads of a start (the preferences store's among them) answer from one preloaded reading
// (here the file is gone after it), until the first change through the object; the reading is
// not made again after that.
TEST_F(PlainKeyValueFileTest, APreloadAnswersTheStartsReadsUntilTheFirstChange) {
  PlainKeyValueFile(temp.path() / "QOX").write("qox.prefs.v1", R"({"location":"de"})");
  auto file = std::make_shared<PlainKeyValueFile>(temp.path() / "QOX");
  EXPECT_EQ(file->preloaded("qox.prefs.v1"), std::nullopt) << "nothing preloaded yet";
  file->preload();
  std::filesystem::remove(file->path());
  // Two layers of optional: the outer one is empty when no preload can answer, the inner one when
  // the preload knows that the key is absent.
  EXPECT_EQ(file->preloaded("qox.prefs.v1"),
            std::make_optional(std::optional<std::string>(R"({"location":"de"})")));
  EXPECT_EQ(file->preloaded("qox.missing"), std::make_optional(std::optional<std::string>()));
  SharedPreferencesPrefsStore store(file);
  EXPECT_EQ(runTask(store.read()), QStringLiteral(R"({"location":"de"})"));

  // The file was deleted above, so this write starts from nothing and the new file holds this key
  // alone.
  file->write("qox.reconnect_after_update", "true");
  EXPECT_EQ(file->preloaded("qox.prefs.v1"), std::nullopt) << "a change ends the preload";
  EXPECT_EQ(file->read("qox.prefs.v1"), std::nullopt) << "read from the file written again";
  // Has no effect after a change, although the key is on disk by now.
  file->preload();
  EXPECT_EQ(file->preloaded("qox.reconnect_after_update"), std::nullopt);

  PlainKeyValueFile forgotten(temp.path() / "QOX");
  forgotten.preload();
  forgotten.forgetPreloaded();
  EXPECT_EQ(forgotten.preloaded("qox.reconnect_after_update"), std::nullopt);
}

TEST_F(PlainKeyValueFileTest, AnUnreadableFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  // Three ways to be unreadable: no JSON at all, JSON that is not an object, and an object whose
  // value is not a string.
  for (const char* content : {"not json", "[1,2]", R"({"qox.prefs.v1": 5})"}) {
    SCOPED_TRACE(content);
    temp.write("QOX/preferences.json", content);
    PlainKeyValueFile file(temp.path() / "QOX");
    EXPECT_EQ(file.read("qox.prefs.v1"), std::nullopt);
    file.write("qox.prefs.v1", "{}");
    EXPECT_EQ(file.read("qox.prefs.v1"), "{}");
  }
}

using SharedPreferencesPrefsStoreTest = TempDirTest;

TEST_F(SharedPreferencesPrefsStoreTest, WritesAndReadsTheTextOffTheUiThread) {
  SharedPreferencesPrefsStore store(std::make_shared<PlainKeyValueFile>(temp.path()));
  EXPECT_EQ(runTask(store.read()), std::nullopt);
  const QString text = UserPrefs().copyWith({.location = "de-fra-1"}).toJson();
  runTask(store.write(text));
  EXPECT_EQ(runTask(store.read()), text);
  // A fresh object on the same folder shows that the text reached the disk, under the key the
  // store uses.
  EXPECT_EQ(PlainKeyValueFile(temp.path()).read("qox.prefs.v1"), text.toStdString());
}

// A change ends the start's preloaded reading when it is handed to the worker, not when the
// worker gets to it: a read asked for meanwhile waits for the change instead of answering the
// value it replaces.
TEST_F(SharedPreferencesPrefsStoreTest, AChangeEndsThePreloadedReadingWhenItIsAskedFor) {
  PlainKeyValueFile(temp.path()).write("qox.prefs.v1", "old");
  auto file = std::make_shared<PlainKeyValueFile>(temp.path());
  file->preload();
  ASSERT_EQ(file->preloaded("qox.prefs.v1"), std::make_optional(std::optional<std::string>("old")));
  SharedPreferencesPrefsStore store(file);
  EXPECT_EQ(runTask(store.read()), QStringLiteral("old"));

  // The task is not awaited yet, but its first part has already run, and that part must end the
  // preload.
  auto writing = store.write("new");
  EXPECT_EQ(file->preloaded("qox.prefs.v1"), std::nullopt);
  // The write was asked for first, so this read must come after it and never give "old".
  EXPECT_EQ(runTask(store.read()), QStringLiteral("new"));
  runTask(std::move(writing));
  file->preload();
  EXPECT_EQ(file->preloaded("qox.prefs.v1"), std::nullopt)
      << "the start's reading is not made again";
}

TEST_F(SharedPreferencesPrefsStoreTest, AFailingFileRaisesToTheCaller) {
  temp.write("blocked", "a file where the folder should be");
  SharedPreferencesPrefsStore store(std::make_shared<PlainKeyValueFile>(temp.path() / "blocked"));
  // The folder cannot be made where a plain file stands, and the error must come back through the
  // awaited task.
  EXPECT_ANY_THROW(runTask(store.write("{}")));
}

// A store whose writes take the given times on the scheduler, so that a later write can finish
// before an earlier one would.
class SlowPrefsStore final : public PrefsStore {
 public:
  explicit SlowPrefsStore(core::Scheduler& scheduler) : _scheduler(scheduler) {}

  // Each write takes the front entry; once the list is empty, writes finish without sleeping.
  std::vector<core::Duration> delays;
  std::optional<QString> stored;
  std::vector<QString> started;
  // Counts the writes that began while another was still running; zero means that the caller kept
  // them in sequence.
  int overlapping = 0;
  bool fail = false;

  QCoro::Task<std::optional<QString>> read() override { co_return stored; }
  QCoro::Task<> write(QString text) override {
    started.push_back(text);
    const core::Duration delay = delays.empty() ? 0s : delays.front();
    if (!delays.empty()) delays.erase(delays.begin());
    if (++_running > 1) ++overlapping;
    if (delay > 0s) {
      auto waiting = _scheduler.sleep(delay);
      co_await waiting;
    }
    // Lowered before the possible throw, so a failed write does not make the next one look
    // overlapping.
    --_running;
    // Thrown before the assignment, so a failed write leaves the earlier stored text in place.
    if (fail) throw std::runtime_error("disk full");
    stored = text;
  }

 private:
  core::Scheduler& _scheduler;
  int _running = 0;
};

// The order of the members matters: the store refers to the scheduler, and the notifier is built
// from both.
class UserPrefsNotifierTest : public ::testing::Test {
 protected:
  FakeScheduler scheduler;
  SlowPrefsStore store{scheduler};
  UserPrefsNotifier notifier{scheduler, store, UserPrefs()};
};

TEST_F(UserPrefsNotifierTest, QuickChangesLeaveTheNewestChoiceOnDisk) {
  // The first write ends at 300ms, then one merged write ends at 310ms, and the third delay stays
  // unused. Written side by side, the second would end at 10ms and the first would overwrite it at
  // 300ms, leaving "nl-ams-1" on disk.
  store.delays = {300ms, 10ms, 10ms};
  auto first = notifier.setLocation("nl-ams-1");
  auto second = notifier.setLocation("de-fra-1");
  auto third = notifier.setRuDirect(false);
  EXPECT_EQ(notifier.prefs().location(), "de-fra-1") << "the state changes at once";
  scheduler.advance(300ms);
  EXPECT_TRUE(first.isReady());
  EXPECT_FALSE(second.isReady());
  scheduler.advance(10ms);
  EXPECT_TRUE(second.isReady());
  EXPECT_TRUE(third.isReady());
  EXPECT_EQ(store.overlapping, 0);
  ASSERT_EQ(store.started.size(), 2u) << "the two waiting changes went out as one record";
  EXPECT_EQ(UserPrefs::fromJson(store.stored), notifier.prefs());
  EXPECT_EQ(notifier.prefs().location(), "de-fra-1");
  EXPECT_FALSE(notifier.prefs().ruDirect());
}

TEST_F(UserPrefsNotifierTest, AFailedWriteKeepsTheNewStateForThisRunOnly) {
  DebugLines debug;
  // Seeds a readable record without consent, so the check after the failure compares against a
  // real earlier state.
  store.stored = UserPrefs().toJson();
  store.fail = true;
  auto change = notifier.acceptDataConsent();
  scheduler.runPending();
  ASSERT_TRUE(change.isReady());
  EXPECT_TRUE(notifier.prefs().dataConsent());
  EXPECT_EQ(debug.lines, (std::vector<QString>{"prefs: write failed: disk full"}));
  // The next run reads what the store kept.
  EXPECT_FALSE(UserPrefs::fromJson(store.stored).dataConsent());

  store.fail = false;
  // An unrelated change is enough to bring the lost consent to disk.
  auto next = notifier.setLanguage("ru");
  scheduler.runPending();
  EXPECT_TRUE(UserPrefs::fromJson(store.stored).dataConsent()) << "the whole record is written";
}

TEST_F(UserPrefsNotifierTest, OperationsChangeOnlyTheirMember) {
  auto a = notifier.setLanguage("ru");
  auto b = notifier.setLanguage("");
  EXPECT_EQ(notifier.prefs().language(), "ru") << "a language is never cleared";
  // Unlike the language, an empty location is accepted and falls back to "auto".
  auto c = notifier.setLocation("");
  EXPECT_EQ(notifier.prefs().location(), "auto");
  // The first two toggles add nl-ams and de-fra, the third takes nl-ams out, and the fourth puts
  // it back behind de-fra.
  auto d = notifier.toggleFavorite("nl-ams");
  auto e = notifier.toggleFavorite("de-fra");
  auto f = notifier.toggleFavorite("nl-ams");
  auto g = notifier.toggleFavorite("nl-ams");
  EXPECT_EQ(notifier.prefs().favorites(), (QStringList{"de-fra", "nl-ams"}));
  scheduler.runPending();
  EXPECT_EQ(UserPrefs::fromJson(store.stored), notifier.prefs());
}

TEST_F(SharedPreferencesPrefsStoreTest, ARestartReadsWhatTheNotifierWrote) {
  FakeScheduler scheduler;
  SharedPreferencesPrefsStore store(std::make_shared<PlainKeyValueFile>(temp.path()));
  {
    // On the first start there is no file, so the notifier begins from what fromJson makes of an
    // absent text. It is destroyed before the second read, so its state in memory cannot answer
    // for the disk.
    UserPrefsNotifier notifier(scheduler, store, UserPrefs::fromJson(runTask(store.read())));
    runTask(notifier.setLocation("nl-ams-1"), &scheduler);
    runTask(notifier.toggleFavorite("nl-ams"), &scheduler);
  }
  const UserPrefs again = UserPrefs::fromJson(runTask(store.read()));
  EXPECT_EQ(again.location(), "nl-ams-1");
  EXPECT_EQ(again.favorites(), QStringList{"nl-ams"});
}

TEST(CurrentAppLanguage, StoredLanguageElseTheSystemsFirstChoice) {
  struct Case {
    std::optional<QString> stored;
    QStringList system;
    QString expected;
  };
  // Only the first system language counts: German before Russian gives "en", not "ru". A stored
  // language wins over the system's, and an empty system list gives "en".
  const std::vector<Case> cases = {
      {std::nullopt, {"de-DE", "ru-RU"}, "en"},
      {std::nullopt, {"ru-RU", "en-US"}, "ru"},
      {std::nullopt, {"ru"}, "ru"},
      {std::nullopt, {}, "en"},
      {"en", {"ru-RU"}, "en"},
      {"ru", {"en-US"}, "ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system.join(",").toStdString());
    const UserPrefs prefs = UserPrefs().copyWith({.language = c.stored});
    EXPECT_EQ(currentAppLanguage(prefs, c.system), c.expected);
  }
}

TEST(CurrentAppLanguage, DeprecatedCodesBecomeTheirCurrentOnes) {
  // The names also vary in form: a hyphen or an underscore before the region, no region at all,
  // and upper case, as "RU-ru" giving "ru".
  const std::vector<std::pair<QString, QString>> cases = {
      {"iw-IL", "he"}, {"in", "id"},    {"ji", "yi"},    {"jw", "jv"},
      {"mo_MD", "ro"}, {"RU-ru", "ru"}, {"pt-BR", "pt"},
  };
  for (const auto& [name, code] : cases)
    EXPECT_EQ(languageCodeOf(name), code) << name.toStdString();
}

}  // namespace
}  // namespace qox::app
