// The update check, the offer derived from it and the snooze: tables over signed documents, and
// the check running again only when the shown catalog's release document is another object.
#include "app/update/update_check.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <string>
#include <vector>

#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/plain_preferences.h"
#include "app/update/update_offer.h"
#include "app/update/update_snooze.h"
#include "core/runtime/time_format.h"
#include "core/store/platform_storage_error.h"
#include "core/update/release_document.h"
#include "tests/app/state/test_manifest.h"
#include "tests/core/update/release_signer.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using qox::testing::ReleaseSigner;

// The tables place their numbers around this build: 2071 is older, 2072 is the same, 2080 is
// newer, and a minimum of 2073 lies just above it.
constexpr int kRunningBuild = 2072;

// Folds both results into one text so that a table row can state them together. The two are
// independent: a release of build 2080 with required set gives "build 2080 required", while
// required without a release gives "none required".
std::string describe(const AppUpdate& update) {
  std::string text = update.release ? "build " + std::to_string(update.release->build) : "none";
  if (update.required) text += " required";
  return text;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Signs last, after any change of platform, because the signature has to cover the payload as it
  // is finally sent. Moving the entry after signing would make the document fail to verify and
  // hide what the row wants to show.
  Json document(std::int64_t minBuild, std::int64_t build, const char* platform = "windows-x64") {
    Json payload = ReleaseSigner::payload(
        minBuild, ReleaseSigner::entry(build, "installer", {QUrl("https://dl.qox.test/x.exe")}));
    // The comparison goes through std::string because two const char pointers would be compared by
    // address. The helper's payload keeps its entry under windows-x64, so only another platform
    // needs the move.
    if (std::string(platform) != "windows-x64") {
      // Replaces the whole platforms object instead of adding a key, so the windows-x64 entry is
      // gone and the document covers the given platform alone.
      payload["platforms"] = {{platform, payload["platforms"]["windows-x64"]}};
    }
    return signer.sign(payload);
  }

  // The inputs hold pointers to the document and to the fixture's keys, so both must live until
  // checkUpdate returns. The running build is a parameter because one row needs 0.
  AppUpdate check(const Json& doc, bool playUpdates = false, bool storeBuild = false,
                  int build = kRunningBuild) {
    return checkUpdate(UpdateCheckInputs{
        .appBuild = build,
        .document = &doc,
        .playUpdates = playUpdates,
        .storeBuild = storeBuild,
        .keys = &keys,
        .platform = std::string(core::kReleasePlatform),
    });
  }

  // Must stay declared before keys, whose initializer asks this signer for them; members are
  // initialized in the order of their declaration.
  ReleaseSigner signer;
  core::UpdateKeys keys = signer.keys();
};

TEST_F(UpdateCheckTest, EntryAndMinimumBuildGiveTheResult) {
  // A second signer whose keys the fixture does not hold. Its document carries 2073 and 2080, the
  // values that give "build 2080 required" when the fixture's signer signs them, so only the
  // signature can turn the result into "none".
  const ReleaseSigner stranger;
  const Json strangerDocument = stranger.sign(ReleaseSigner::payload(
      2073, ReleaseSigner::entry(2080, "installer", {QUrl("https://dl.qox.test/x.exe")})));
  struct Case {
    const char* name;
    Json doc;
    bool playUpdates;
    bool storeBuild;
    int build;
    std::string expected;
  };
  // Both comparisons are strict: release 2072 is not newer than 2072, and a minimum of 2072 does
  // not require anything, while 2073 does. The minimum is judged apart from the release, so the
  // first row is required with nothing to download. Without an entry for the platform even a
  // minimum of 9999 has no effect, and a running build of 0 switches off both comparisons.
  const std::vector<Case> cases = {
      {"the running build, minimum above it", document(2073, 2072), false, false, kRunningBuild,
       "none required"},
      {"newer, minimum above the running build", document(2073, 2080), false, false, kRunningBuild,
       "build 2080 required"},
      {"newer, minimum the running build", document(2072, 2080), false, false, kRunningBuild,
       "build 2080"},
      {"older than the running build", document(1, 2071), false, false, kRunningBuild, "none"},
      {"no entry for this platform", document(9999, 2080, "macos"), false, false, kRunningBuild,
       "none"},
      {"no document", Json(nullptr), false, false, kRunningBuild, "none"},
      {"a document that does not verify", strangerDocument, false, false, kRunningBuild, "none"},
      {"a running build of 0", document(9999, 2080), false, false, 0, "none"},
      {"store updates: only the minimum counts", document(2073, 2080), true, false, kRunningBuild,
       "none required"},
      {"a store build without store updates", document(2073, 2080), false, true, kRunningBuild,
       "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(check(c.doc, c.playUpdates, c.storeBuild, c.build)), c.expected) << c.name;
  }
}

TEST(UpdateOfferTest, TheOfferFollowsTheCheckTheFlowAndTheStore) {
  // Makes a check result with nothing but the build filled in. Without a build the release stays
  // empty, which is different from having no result at all, the case of the first row.
  const auto update = [](std::optional<std::int64_t> build, bool required) {
    AppUpdate result;
    if (build) {
      result.release = core::PlatformRelease{};
      result.release->build = *build;
    }
    result.required = required;
    return std::make_shared<const AppUpdate>(result);
  };
  using Kind = UpdateOfferKind;
  struct Case {
    const char* name;
    UpdateOfferInputs inputs;
    std::optional<UpdateOffer> expected;
  };
  // Outside the store an offer needs a release, so required alone gives none. With store updates
  // required alone is enough, and the build is 0 because no version code is known yet. A rejected
  // download withdraws the offer, but a failed one keeps it, since it may be tried again.
  const std::vector<Case> cases = {
      {"no result yet", {}, std::nullopt},
      {"nothing newer", {.update = update(std::nullopt, false)}, std::nullopt},
      {"required but nothing newer", {.update = update(std::nullopt, true)}, std::nullopt},
      {"optional", {.update = update(2080, false)}, UpdateOffer{Kind::optional, 2080, false}},
      {"required", {.update = update(2080, true)}, UpdateOffer{Kind::outdated, 2080, false}},
      {"rejected download",
       {.update = update(2080, false), .flowPhase = UpdatePhase::rejected},
       std::nullopt},
      {"failed download",
       {.update = update(2080, false), .flowPhase = UpdatePhase::failed},
       UpdateOffer{Kind::optional, 2080, false}},
      {"connecting blocked by a required update",
       {.updateBlocksConnect = true, .update = update(2080, true)},
       std::nullopt},
      {"store: required",
       {.update = update(std::nullopt, true), .playUpdates = true},
       UpdateOffer{Kind::outdated, 0, true}},
      {"store: available",
       {.update = update(std::nullopt, false),
        .playUpdates = true,
        .playPhase = PlayUpdatePhase::available,
        .playVersionCode = 91},
       UpdateOffer{Kind::optional, 91, true}},
      {"store: downloading",
       {.update = update(std::nullopt, false),
        .playUpdates = true,
        .playPhase = PlayUpdatePhase::downloading},
       std::nullopt},
      {"store updates ignore the own release",
       {.update = update(2080, false), .playUpdates = true},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updateOffer(c.inputs), c.expected) << c.name;
  // The two offers differ only in their last field, the one that is true in the store rows, so the
  // hash has to take it in as well.
  EXPECT_NE(std::hash<UpdateOffer>()({Kind::optional, 2080, false}),
            std::hash<UpdateOffer>()({Kind::optional, 2080, true}));
}

TEST_F(UpdateCheckTest, ChecksAgainOnlyWhenTheReleaseIsAnotherObject) {
  const Json doc = document(2072, 2080);
  State<core::SubscriptionSnapshotRef> snapshot(core::SubscriptionSnapshot::empty());
  // Counts runs of the check through playUpdates, which is asked once per run. The coroutine never
  // suspends and this test runs no event loop, so each result must be there as soon as the
  // constructor or set() returns.
  int checks = 0;
  UpdateCheck updateCheck(UpdateCheck::Sources{
      .snapshot = snapshot,
      .appBuild = kRunningBuild,
      .playUpdates = [&checks]() -> QCoro::Task<bool> {
        ++checks;
        co_return false;
      },
      .storeBuild = false,
      .keys = keys,
      .platform = std::string(core::kReleasePlatform),
  });
  ASSERT_NE(updateCheck.state().get(), nullptr) << "the first check ran at once";
  EXPECT_EQ(describe(*updateCheck.state().get()), "none");
  EXPECT_EQ(checks, 1);

  // Kept in a variable because a later snapshot has to carry this very object; building an equal
  // catalog again would count as a new document.
  const auto catalog = testing::makeManifest(testing::defaultLocations(), doc);
  snapshot.set(testing::snapshotOf(core::SubscriptionPhase::ready, catalog));
  EXPECT_EQ(describe(*updateCheck.state().get()), "build 2080");
  EXPECT_EQ(checks, 2);

  // Another snapshot of the very same catalog: nothing to check.
  const AppUpdatePtr before = updateCheck.state().get();
  snapshot.set(core::SubscriptionSnapshot::make(core::SubscriptionPhase::loading, catalog,
                                                std::nullopt, true));
  EXPECT_EQ(checks, 2);
  // Compares the pointers, not the values: listeners must not be given a fresh but equal result
  // when nothing was checked.
  EXPECT_EQ(updateCheck.state().get(), before);

  // A newly read catalog with the same document is checked again, and counts as a new result.
  snapshot.set(testing::snapshotOf(core::SubscriptionPhase::ready,
                                   testing::makeManifest(testing::defaultLocations(), doc)));
  EXPECT_EQ(checks, 3);
  // The pair of expectations separates identity from content: the result is another object, yet
  // its values equal those of the earlier one.
  EXPECT_NE(updateCheck.state().get(), before);
  EXPECT_EQ(*updateCheck.state().get(), *before);

  // A catalog without a document gives the empty result.
  snapshot.set(testing::snapshotOf(core::SubscriptionPhase::ready,
                                   testing::makeManifest(testing::defaultLocations(), nullptr)));
  EXPECT_EQ(describe(*updateCheck.state().get()), "none");
  // Going from a document to none is a change too, so the check runs a fourth time instead of
  // keeping the old result.
  EXPECT_EQ(checks, 4);
}

TEST(UpdateSnoozeTest, TextsAndTheirBoundaries) {
  const core::WallTime now = core::fromEpochMillis(1'797'000'000'000);
  // The text is the build, a colon and the end in epoch milliseconds: 1797000000000 plus 24 hours,
  // or 86400000, is 1797086400000.
  EXPECT_EQ(UpdateSnooze::snoozeText(2080, now), "2080:1797086400000");
  struct Case {
    std::optional<std::string> text;
    std::int64_t build;
    bool hides;
  };
  // A snooze hides only its own build, and only while its end lies after now and at most 24 hours
  // ahead. The end at exactly 24 hours still hides, one millisecond more does not. The two extreme
  // 64-bit values check that the comparison does not go wrong by overflowing. Text that does not
  // parse completely hides nothing.
  const Case cases[] = {
      {"2080:1797086400000", 2080, true},
      {"2080:1797086400000", 2081, false},
      {"2080:1797086400001", 2080, false},  // more than 24 hours ahead: the clock was set back
      {"2080:1797000000000", 2080, false},  // ends now
      {"2080:1797000000001", 2080, true},
      {"2080:later", 2080, false},
      {"2080:1797000000001:1", 2080, false},
      {"2080", 2080, false},
      {":1797000000001", 2080, false},
      {std::nullopt, 2080, false},
      {"2080:-9223372036854775808", 2080, false},
      {"2080:9223372036854775807", 2080, false},
      {"2080:+1797000000001", 2080, false},  // the parse takes no sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateSnooze::snoozeHides(c.text, c.build, now), c.hides)
        << c.text.value_or("(none)") << " for " << c.build;
  }
}

TEST(UpdateSnoozeTest, ASnoozeIsKeptInThePreferencesFile) {
  const qox::testing::TempDir temp;
  const auto file = std::make_shared<PlainKeyValueFile>(temp.path());
  PlainPreferences preferences(file);
  UpdateSnooze snooze(preferences);
  const core::WallTime now = core::fromEpochMillis(1'797'000'000'000);
  EXPECT_FALSE(qox::testing::runTask(snooze.hides(2080, now)));
  qox::testing::runTask(snooze.later(2080, now));
  // Reads the file directly rather than through the preferences, which shows that the snooze was
  // really stored and in which form.
  EXPECT_EQ(file->read(UpdateSnooze::kKey), "2080:1797086400000");
  EXPECT_TRUE(qox::testing::runTask(snooze.hides(2080, now + std::chrono::hours(23))));
  EXPECT_FALSE(qox::testing::runTask(snooze.hides(2080, now + std::chrono::hours(24))));
  // The new snooze overwrites the single stored key, so build 2080 is no longer hidden although
  // its 24 hours have not passed.
  qox::testing::runTask(snooze.later(2081, now));
  EXPECT_FALSE(qox::testing::runTask(snooze.hides(2080, now))) << "one snooze at a time";

  // A file that cannot be read makes the question fail.
  const auto broken = std::make_shared<PlainKeyValueFile>(temp.write("not-a-folder", "x"));
  PlainPreferences brokenPreferences(broken);
  UpdateSnooze brokenSnooze(brokenPreferences);
  // The path given as the folder is an ordinary file, so storing the snooze must fail. The error
  // has to come out of the task instead of being swallowed.
  EXPECT_THROW(qox::testing::runTask(brokenSnooze.later(2080, now)), core::PlatformStorageError);
}

}  // namespace
}  // namespace qox::app
