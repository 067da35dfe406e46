// The text forms of the probes' records, which the journal and reports carry.
#include <gtest/gtest.h>

#include "core/probe/exit_probe_urls.h"
#include "core/probe/exits_verdict.h"
#include "core/probe/health_target.h"
#include "core/probe/path_health.h"
#include "core/probe/path_health_report.h"
#include "core/probe/transfer_failure.h"
#include "core/probe/transfer_outcome.h"

namespace qox::testing {
namespace {

using namespace qox::core;

// The type prefix keeps equal value names of different enums distinct.
TEST(ProbeRecordsTest, EnumTextsNameTheirType) {
  EXPECT_EQ(text(ExitsVerdict::allDead), "ExitsVerdict.allDead");
  EXPECT_EQ(text(PathHealth::degraded), "PathHealth.degraded");
  EXPECT_EQ(text(TransferFailure::partial), "TransferFailure.partial");
}

// An outcome reads as host, result, status, byte count and detail in brackets. A missing status
// and an empty detail are left out, so a timeout shows just "timeout 0B", while an error that did
// get an answer still shows its 204.
TEST(ProbeRecordsTest, OutcomeAndReportTexts) {
  const HealthTarget target{QStringLiteral("https://cp.example.test/generate_204"), 204, 0};
  EXPECT_EQ((TransferOutcome{target, std::nullopt, 204, 0, {}}).text(),
            "cp.example.test: ok 204 0B");
  EXPECT_EQ((TransferOutcome{target, TransferFailure::error, 204, 5, "longer than 0 bytes"}).text(),
            "cp.example.test: error 204 5B (longer than 0 bytes)");
  EXPECT_EQ((TransferOutcome{target, TransferFailure::timeout, std::nullopt, 0, {}}).text(),
            "cp.example.test: timeout 0B");

  // A default report is already valid and says unknown for both health and exits. The "via" part
  // appears only once routedThrough is set.
  PathHealthReport report;
  EXPECT_EQ(report.text(), "unknown (exits unknown)");
  report.health = PathHealth::unreachable;
  report.exits = ExitsVerdict::allDead;
  report.routedThrough = "de-1";
  EXPECT_EQ(report.text(), "unreachable (exits allDead via de-1)");
}

// Targets and probe URLs must match index by index, and the two hosts must differ, so one host
// being down cannot fail both checks.
TEST(ProbeRecordsTest, DefaultTargetsAreTheTwoCheckUrlsWithoutABody) {
  const auto targets = defaultHealthTargets();
  ASSERT_EQ(targets.size(), 2u);
  ASSERT_EQ(exitProbeHosts().size(), 2u);
  EXPECT_NE(exitProbeHosts()[0], exitProbeHosts()[1]);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].url, exitProbeUrls()[static_cast<qsizetype>(i)]);
    EXPECT_TRUE(targets[i].url.startsWith("https://"));
    EXPECT_TRUE(targets[i].url.endsWith("/generate_204"));
    EXPECT_EQ(targets[i].expectStatus, 204);
    EXPECT_EQ(targets[i].byteLimit, 0);
  }
}

}  // namespace
}  // namespace qox::testing
