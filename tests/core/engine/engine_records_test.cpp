/*
 * Pins the behaviour of the engine's small value types: the digest of a profile's text, the
 * applied profile and its selection, the texts of an error, tunnel states and byte differences.
 * The tests are independent of each other and need no running engine; they build values and
 * compare them.
 */
#include <gtest/gtest.h>

#include "core/engine/applied_profile.h"
#include "core/engine/engine_error.h"
#include "core/engine/profile_digest.h"
#include "core/engine/tunnel_stats.h"
#include "core/engine/tunnel_status.h"

namespace qox::core {
namespace {

// The digest is the SHA-256 of the text in lower-case hexadecimal, so the same JSON members in
// another order give another digest.
TEST(ProfileDigestTest, DigestsTheTextNotTheParsedObject) {
  EXPECT_EQ(profileDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(profileDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(profileDigest(R"({"a":1,"b":2})"), profileDigest(R"({"b":2,"a":1})"));
}

// withSelected returns a changed copy; the last check shows that the original keeps "auto".
TEST(AppliedProfileTest, WithSelectedKeepsTheDigest) {
  const AppliedProfile applied{profileDigest("{}"), "auto"};
  const auto switched = applied.withSelected("de-fra");
  EXPECT_EQ(switched.digest, applied.digest);
  EXPECT_EQ(switched.selected, "de-fra");
  EXPECT_EQ(applied.selected, "auto");
}

TEST(EngineErrorTest, IsReportedByItsMessageOrElseItsCode) {
  const EngineError withMessage(EngineError::kHelperMissing, "the QOX helper is not installed");
  EXPECT_EQ(withMessage.code(), "helper_missing");
  EXPECT_EQ(withMessage.describe(), "the QOX helper is not installed");
  const EngineError bare(EngineError::kSelectFailed);
  EXPECT_FALSE(bare.engineMessage());
  EXPECT_EQ(bare.describe(), "select_failed");
  EXPECT_STREQ(bare.what(), "EngineError: select_failed");
}

TEST(TunnelStatusTest, EachPublicationIsItsOwnValue) {
  const auto a = TunnelStatus::initial();
  const auto b = TunnelStatus::initial();
  EXPECT_NE(a, b);  // same content, different publications
  EXPECT_EQ(a->state, TunnelState::disconnected);
  EXPECT_FALSE(a->error || a->since);
  const auto failed = TunnelStatus::failed("boom");
  EXPECT_EQ(failed->state, TunnelState::error);
  EXPECT_EQ(failed->error, "boom");
}

// From -kTop to kTop the difference is 2^64 - 2, more than a signed 64-bit integer holds, so a
// plain subtraction would overflow before it could be clamped. A counter that falls, as from 350
// to 100, gives 0 and not -250.
TEST(TunnelStatsTest, ClampsEachDifferenceToZeroThroughTwoToTheSixtySecond) {
  constexpr auto kMax = TunnelStats::kMaxBytes;
  constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t before, after, expected;
  } cases[] = {
      {0, 0, 0},           {100, 350, 250},     {350, 100, 0},    {0, kMax, kMax},
      {0, kMax + 1, kMax}, {-kTop, kTop, kMax}, {kTop, -kTop, 0},
  };
  for (const auto& c : cases) {
    // The other direction stays at 0, so a mix-up of sent and received shows.
    EXPECT_EQ(TunnelStats::between(c.before, 0, c.after, 0).sent, c.expected)
        << c.before << " -> " << c.after;
    EXPECT_EQ(TunnelStats::between(0, c.before, 0, c.after).received, c.expected);
  }
}

}  // namespace
}  // namespace qox::core
