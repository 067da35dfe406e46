/*
 * Tests the marker that tells the next run of the app whether to reconnect the tunnel, kept as up
 * to three text values in a key-value file. Each Marker object plays one run: one sets the marker,
 * a later one on the same file takes it, which answers and clears it. What counts is therefore the
 * file's content between objects, together with the one thing an object remembers, whether it set
 * the marker itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/stored_reconnect_marker.h"
#include "core/runtime/time_format.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using qox::testing::runTask;
using qox::testing::TempDirTest;
using Marker = StoredReconnectMarker;

// A whole number of milliseconds, so the rounding of a finer time can be read off the last digits.
const core::WallTime kSetAt = core::fromEpochMillis(1'797'000'000'000);

class StoredReconnectMarkerTest : public TempDirTest {
 protected:
  std::shared_ptr<PlainKeyValueFile> file = std::make_shared<PlainKeyValueFile>(temp.path());

  // Lists the marker's keys present in the file, in the fixed order flag, replaced build, time.
  std::vector<std::string> storedKeys() const {
    std::vector<std::string> keys;
    for (const char* key : {Marker::kFlagKey, Marker::kReplacingKey, Marker::kAtKey}) {
      if (file->read(key)) keys.push_back(key);
    }
    return keys;
  }
};

TEST_F(StoredReconnectMarkerTest, TakeAnswersWhetherTheUpdateReallyHappenedInTime) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> replacing;
    int build;
    core::Duration after;
    bool reconnect;
  };
  // Without a replaced build neither build nor time matters: 30 days later and one hour earlier
  // both reconnect. With 2072 replaced, running 2072 is refused and 2080 accepted, if the time
  // since setting lies from 0 to 600,000 ms, both ends included; 600,001 ms and -1 ms are refused.
  const std::vector<Case> cases = {
      {"desktop marker, much later", std::nullopt, 2072, std::chrono::hours(24 * 30), true},
      {"desktop marker, clock behind", std::nullopt, 2072, -1h, true},
      {"same build: no update happened", 2072, 2072, 1min, false},
      {"new build at the window's end", 2072, 2080, 600'000ms, true},
      {"new build at once", 2072, 2080, 0ms, true},
      {"new build just past the window", 2072, 2080, 600'001ms, false},
      {"new build, time before the marker", 2072, 2080, -1ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Marker setter(file);
      runTask(setter.set(c.replacing, kSetAt));
      // Without a replaced build only the flag is written, even though a time was passed.
      EXPECT_EQ(storedKeys().size(), c.replacing ? 3u : 1u);
    }
    Marker next(file);  // the next run
    EXPECT_EQ(runTask(next.take(c.build, kSetAt + c.after)), c.reconnect);
    // A no clears the marker just as a yes does, so an old one cannot cause a reconnect in some
    // later run.
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_FALSE(runTask(next.take(c.build, kSetAt + c.after))) << "taken once only";
  }
}

// At start the file's preloaded reading tells: without a marker in it, take answers at once and
// touches nothing (even a file gone since); with one, it is taken from the file as always.
TEST_F(StoredReconnectMarkerTest, TakeAnswersFromThePreloadedReadingOfTheStart) {
  {
    Marker setter(file);
    runTask(setter.set());
  }
  auto marked = std::make_shared<PlainKeyValueFile>(temp.path());
  marked->preload();
  Marker next(marked);
  EXPECT_TRUE(runTask(next.take(2072, kSetAt)));
  EXPECT_TRUE(storedKeys().empty());

  PlainKeyValueFile(temp.path() / "unmarked").write("qox.prefs.v1", "{}");
  auto unmarked = std::make_shared<PlainKeyValueFile>(temp.path() / "unmarked");
  unmarked->preload();
  std::filesystem::remove_all(temp.path() / "unmarked");
  // With a folder in the file's place, only the preloaded reading is left to answer from.
  std::filesystem::create_directories(temp.path() / "unmarked" / PlainKeyValueFile::kFileName);
  Marker quiet(unmarked);
  EXPECT_FALSE(runTask(quiet.take(2072, kSetAt))) << "the blocked file is not read";
}

TEST_F(StoredReconnectMarkerTest, ASetWithoutReplacedBuildClearsAnOlderBuildAndTime) {
  Marker marker(file);
  runTask(marker.set(2072, kSetAt));
  runTask(marker.set());
  EXPECT_EQ(storedKeys(), std::vector<std::string>{Marker::kFlagKey});
  EXPECT_EQ(file->read(Marker::kFlagKey), "true");
  // A replaced build without a time is refused, since the time window could not be checked later.
  EXPECT_THROW(runTask(marker.set(2072, std::nullopt)), std::invalid_argument);
}

TEST_F(StoredReconnectMarkerTest, TheStoredFormIsTextTheNextRunReads) {
  Marker marker(file);
  // 1,500 microseconds are 1.5 ms, stored as 1 ms past kSetAt.
  runTask(marker.set(2072, kSetAt + 1500us));
  EXPECT_EQ(file->read(Marker::kReplacingKey), "2072");
  EXPECT_EQ(file->read(Marker::kAtKey), "1797000000001") << "milliseconds, rounded down";

  // Values that are not the marker's own count as missing and are cleared all the same.
  file->write(Marker::kAtKey, "soon");
  // The build 2080 and the time would fit, but "soon" is no number, so the time counts as missing
  // and the answer is no.
  EXPECT_FALSE(runTask(Marker(file).take(2080, kSetAt)));
  EXPECT_TRUE(storedKeys().empty());
  // Only the exact text "true" was written by set; another text does not count as a marker.
  file->write(Marker::kFlagKey, "yes");
  EXPECT_FALSE(runTask(Marker(file).take(2080, kSetAt)));
  EXPECT_TRUE(storedKeys().empty());
}

TEST_F(StoredReconnectMarkerTest, DropClearsOnlyAMarkerThisRunSet) {
  {
    Marker earlier(file);
    runTask(earlier.set());
  }
  Marker marker(file);
  // This object has set nothing, so the marker left by the earlier one must survive its drop.
  runTask(marker.drop());
  EXPECT_EQ(storedKeys(), std::vector<std::string>{Marker::kFlagKey}) << "kept for the next start";

  runTask(marker.set(2072, kSetAt));
  EXPECT_TRUE(marker.setInThisRun());
  runTask(marker.drop());
  EXPECT_FALSE(marker.setInThisRun());
  EXPECT_TRUE(storedKeys().empty());
  EXPECT_FALSE(runTask(Marker(file).take(2080, kSetAt)));
}

TEST_F(StoredReconnectMarkerTest, AFailingFileReachesTheCaller) {
  temp.write("blocked", "a file where the folder should be");
  Marker marker(std::make_shared<PlainKeyValueFile>(temp.path() / "blocked"));
  EXPECT_ANY_THROW(runTask(marker.set()));
  // The marker counts as set even though writing failed, so a later drop still goes to the file.
  EXPECT_TRUE(marker.setInThisRun());
#if defined(_WIN32)
  // Windows answers a path under a file as one that does not exist (ERROR_PATH_NOT_FOUND): the
  // file reads as holding nothing, so there is nothing to drop or take.
  EXPECT_NO_THROW(runTask(marker.drop()));
  EXPECT_FALSE(runTask(marker.take(2072, kSetAt)));
#else
  // On other platforms a path below a plain file is an error, and both calls pass it on.
  EXPECT_ANY_THROW(runTask(marker.drop()));
  EXPECT_ANY_THROW(runTask(marker.take(2072, kSetAt)));
#endif
}

}  // namespace
}  // namespace qox::app
