/*
 * Builds the test catalogs and runs the app's root container on fakes and virtual time. The
 * constructor publishes a ready catalog and then builds the container; a rebuild swaps only the
 * container, so the fake engine, the stores and the journal keep what they have recorded.
 * Operations under test are wrapped in a coroutine that leaves its end in a shared record, which a
 * test reads after moving the clock. The destructor lets the remaining work run out and then
 * searches the whole journal for the secret.
 */
#include "tests/app/state/tunnel_fixture.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/supervision_entries.h"

namespace qox::app::testing {

using Json = nlohmann::ordered_json;

std::shared_ptr<const core::AppManifest> catalogOf(Json locations, Json singbox) {
  auto document = Json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 107374182400, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [],
    "profile": {"singboxVersion": "1.13.2", "singbox": {}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 10485760},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"}
  })");
  document["locations"] = std::move(locations);
  document["profile"]["singbox"] = std::move(singbox);
  return std::make_shared<const core::AppManifest>(core::AppManifest::fromJson(document));
}

namespace {

Json twoLocationProfile() {
  return Json{
      {"outbounds",
       Json::array({{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto", "nl-1", "de-1"}}},
                    {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"nl-1", "de-1"}}},
                    vless("nl-1", "203.0.113.5"),
                    vless("de-1", "203.0.113.6")})},
      {"route", {{"final", "qox"}}}};
}

Json twoLocationList() {
  return Json::parse(R"([
    {"id": "nl", "name": "Amsterdam", "countryCode": "NL", "outboundTags": ["nl-1"]},
    {"id": "de", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-1"]}
  ])");
}

// Both arguments are taken by value, so the coroutine frame owns them once launchTask has
// returned. The task of this wrapper is dropped there, so an exception can reach the test only
// through the shared record. The done flag is set after a failure too: a test that cares how the
// operation ended must look at the error as well.
QCoro::Task<> capture(QCoro::Task<> task, std::shared_ptr<Running> running) {
  try {
    co_await task;
  } catch (...) {
    running->error = std::current_exception();
  }
  running->done = true;
}

}  // namespace

std::shared_ptr<Running> launchTask(QCoro::Task<> task) {
  auto running = std::make_shared<Running>();
  capture(std::move(task), running);
  return running;
}

nlohmann::ordered_json vless(const std::string& tag, const std::string& server) {
  return {{"type", "vless"},
          {"tag", tag},
          {"server", server},
          {"server_port", 443},
          {"uuid", "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d"},
          {"tls", {{"enabled", true}, {"server_name", "edge.qox.test"}}}};
}

std::shared_ptr<const core::AppManifest> twoLocations() {
  return catalogOf(twoLocationList(), twoLocationProfile());
}

std::shared_ptr<const core::AppManifest> unsupportedProfile() {
  auto profile = twoLocationProfile();
  // Index 2 is the "nl-1" outbound, after the selector and the urltest, so this depends on the
  // order in twoLocationProfile. JSON keys are case-sensitive: "Server" stands beside the valid
  // "server" instead of replacing it.
  profile["outbounds"][2]["Server"] = "upper-case key";
  return catalogOf(twoLocationList(), profile);
}

std::shared_ptr<const core::AppManifest> noLocations() {
  return catalogOf(Json::array(), twoLocationProfile());
}

TunnelFixture::TunnelFixture() {
  service->publish(snapshotOf(core::SubscriptionPhase::ready, twoLocations()));
  scheduler.runPending();
  rebuild(prefs());
}

TunnelFixture::~TunnelFixture() {
  // Let every operation still under way end before the container goes.
  scheduler.advance(10min);
  scheduler.runPending();
  for (const auto& line : journal()) {
    // The check sits in the destructor so that it covers each test built on the fixture, after the
    // last operations had their chance to journal something.
    EXPECT_EQ(line.find(kSecret), std::string::npos) << "the secret reached the journal: " << line;
  }
  container.reset();
  scheduler.runPending();
}

void TunnelFixture::markServerUnavailable() {
  using Report = ServerProbeReport;
  auto& mark = serverUnavailableProvider(*container);
  mark.observe(Report{Report::Health::unreachable, Report::Exits::allDead, "auto", "nl-1", true,
                      scheduler.now()},
               "auto", serverProbeContext(*container));
  // A failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_TRUE(mark.marked()) << "the probe report did not fit the world";
}

void TunnelFixture::rebuild(core::UserPrefs initial) {
  // The old container goes first, so that two of them do not work on the same engine and stores at
  // once.
  container.reset();
  Overrides overrides;
  overrides.subscriptionService = service;
  overrides.prefsStore = prefsStore;
  overrides.initialUserPrefs = std::move(initial);
  overrides.networkMonitor = monitor;
  overrides.clashApiSecret = kSecret;
  overrides.eventJournal = eventJournal;
  overrides.tunnelEngine = [this] { return engine; };
  overrides.systemChannel = systemChannel;
  overrides.nat64Discovery = [this]() -> QCoro::Task<std::optional<core::Nat64Prefix>> {
    // The flag is read at each call, so a test can set it after the rebuild. The throw happens
    // inside a coroutine and therefore surfaces where the task is awaited, not at the call.
    if (nat64Fails) throw std::runtime_error("resolver crashed");
    co_return std::nullopt;
  };
  overrides.catalogAddresses = []() -> QCoro::Task<QStringList> {
    co_return QStringList{"198.51.100.7/32"};
  };
  overrides.autoSettle = [this]() -> QCoro::Task<> {
    ++settles;
    co_return;
  };
  // Runs last, so a test can replace any entry set above.
  if (extraOverrides) extraOverrides(overrides);
  container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
}

core::UserPrefs TunnelFixture::prefs(bool consent, const QString& location) {
  core::UserPrefs::Changes changes;
  changes.dataConsent = consent;
  changes.location = location;
  changes.ruDirect = false;
  return core::UserPrefs::defaults().copyWith(changes);
}

std::shared_ptr<Running> TunnelFixture::launch(QCoro::Task<> task) {
  return launchTask(std::move(task));
}

std::vector<std::string> TunnelFixture::journal() const {
  std::vector<std::string> lines;
  for (const auto& entry : eventJournal->entries()) {
    lines.push_back(std::string(core::eventLevelName(entry.level)) + ": " +
                    entry.msg.toStdString());
  }
  return lines;
}

int TunnelFixture::journalCount(const std::string& prefix) const {
  int n = 0;
  // The prefix may stop before the variable part of a message: "warn: select auto-fallback
  // refused: " counts refusals for whatever reason.
  for (const auto& line : journal()) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

}  // namespace qox::app::testing
