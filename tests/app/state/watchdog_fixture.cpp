/*
 * Surrounds a watchdog with scripted answers on one virtual clock and records what it asks for.
 * The constructor brings the subscription, server mark and alert to a ready state; a test then
 * scripts verdicts, calls makeWatchdog() and moves the scheduler. Probes, route changes and runner
 * calls are stored with their details as they arrive, and the helpers at the end filter those
 * records. fresh() rebuilds the container between table cases, after which the watchdog has to be
 * made again.
 */
#include "tests/app/state/watchdog_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "core/runtime/time_format.h"
#include "tests/core/subscription/provider_fixture.h"
#include "tests/support/unowned.h"

#include "app/prefs/prefs_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"

namespace qox::app::testing {
namespace {

using Json = nlohmann::ordered_json;

using core::testing::keyUrl;

using qox::testing::unowned;

}  // namespace

WatchdogFixture::WatchdogFixture() {
  subscriptions = std::make_unique<SubscriptionState>(
      scheduler,
      SubscriptionState::Sources{unowned(store), unowned(provider),
                                 [this]() -> NetworkMonitor& { return link; }, std::nullopt});
  _makeMark();
  system.second->setMethodCallHandler([this](core::MethodCall call) -> QCoro::Task<QVariant> {
    // Recorded before the delay, so notices() shows a call whose answer is still pending.
    runnerCalls.push_back(std::move(call));
    if (runnerDelay > core::Duration::zero()) co_await scheduler.sleep(runnerDelay);
    co_return QVariant();
  });
  // The alert outlives fresh(), which rebuilds the container, so its action looks the controller
  // up when it runs instead of keeping one.
  alert = std::make_unique<TunnelDownAlert>(
      settings, [] { return QString("en"); },
      [this]() -> QCoro::Task<> { co_await controller().disconnect(); });
  useCatalog(true);
}

WatchdogFixture::~WatchdogFixture() {
  // Ticks stop first; otherwise the two minutes below would bring new ones and could start further
  // checks.
  ticking.cancel();
  // Let every check still under way end before the watchdog goes.
  scheduler.advance(std::chrono::minutes(2));
  // The watchdog was handed references to the alert and the mark, so it goes before them.
  watchdog.reset();
  alert.reset();
  mark.reset();
  subscriptions.reset();
  scheduler.runPending();
}

Json WatchdogFixture::catalog(bool backup) const {
  Json document = core::testing::sampleCatalog();
  document["locations"] = Json::parse(R"([
    {"id": "nl", "name": "Amsterdam", "countryCode": "NL", "outboundTags": ["nl-1"]},
    {"id": "de", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-1"]}
  ])");
  Json singbox = {
      {"outbounds",
       Json::array({{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto", "nl-1", "de-1"}}},
                    {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"nl-1", "de-1"}}},
                    vless("nl-1", "203.0.113.5"),
                    vless("de-1", "203.0.113.6")})},
      {"route", {{"final", "qox"}}}};
  if (backup) singbox["qox_fallback"] = Json::array({"de-1"});
  document["profile"]["singbox"] = std::move(singbox);
  document["signedRefusals"] = false;
  document["signedNotFound"] = false;
  document["sources"] = Json::array();
  return document;
}

// Both times count from the scheduler's fixed start, not from its current time, so advancing the
// clock leaves them unchanged: issued one hour before the start and valid for 48 hours, the
// catalog expires 47 hours into a test.
core::ManifestOk WatchdogFixture::ok(bool backup) const {
  Json claims = core::testing::sampleClaims(catalog(backup));
  const auto issued = qox::testing::FakeScheduler::defaultStart() - std::chrono::hours(1);
  claims["issuedAt"] = core::toEpochMillis(issued);
  claims["expiresAt"] = core::toEpochMillis(issued + std::chrono::hours(48));
  const std::string payload = claims.dump();
  // A payload is signed once and its body kept, so asking again for the same catalog gives
  // decodeCached the same bytes. The map is mutable because this method is const.
  auto [it, made] = _bodies.try_emplace(payload);
  if (made) it->second = key.sign(payload);
  auto decoded = client.decodeCached(it->second);
  if (!decoded) throw std::logic_error("the test catalog does not verify");
  return *decoded;
}

void WatchdogFixture::useCatalog(bool backup) {
  // The answer has to be in place before the import asks for it.
  answerCatalog(ok(backup));
  auto task = provider.importManifestUrl(keyUrl());
  settle();
  const auto& current = provider.current();
  // A setup that did not take the catalog stops here, before a test can run on a missing manifest.
  if (current->phase() != core::SubscriptionPhase::ready || current->manifest() == nullptr)
    throw std::logic_error("the test catalog was not taken");
  // The container's subscription follows the same catalog object.
  service->publish(snapshotOf(core::SubscriptionPhase::ready, current->sharedManifest()));
  settle();
}

void WatchdogFixture::answerCatalog(core::ManifestResult result) {
  client.answer(keyUrl(), std::move(result));
}

// Takes the mark, journal and container providers as they are now, so after fresh() it must be
// called again.
void WatchdogFixture::makeWatchdog() {
  TunnelWatchdog::Sources sources{
      scheduler,
      controller(),
      tunnelStateProvider(c()),
      tunnelStatusProvider(c()),
      [this] { return engine->status(); },
      selectedLocationProvider(c()),
      connectFailureProvider(c()),
      provider,
      subscriptions->subscriptionSnapshotProvider(),
      link,
      fence,
      *mark,
      watchdogHoldingProvider(c()),
      watchdogFallbackProvider(c()),
      *alert,
      *eventJournal,
      ticks,
      [this](std::string tag, bool transfer) -> QCoro::Task<core::PathHealthReport> {
        // Time and mark are those at the start of the probe, however long the verdict takes.
        probes.push_back({tag, transfer, now(), mark->marked()});
        const Verdict verdict = _next(tag);
        core::PathHealthReport report;
        report.exits = verdict.exits;
        report.health = verdict.health;
        // Only a transfer can prove a path, so without one kHealthy reports alive exits with
        // unknown health. Unreachable health passes unchanged, as in kAliveNoProof.
        if (!transfer && (verdict.health == core::PathHealth::healthy ||
                          verdict.health == core::PathHealth::degraded)) {
          report.health = core::PathHealth::unknown;
        }
        report.selector = tag;
        report.routedThrough = tag == "auto" ? "nl-1" : tag == "auto-fallback" ? "de-1" : tag;
        // Only a verdict of unreachable says the direct path failed too: kDead still reports a
        // direct answer.
        report.directAnswered = verdict.exits != core::ExitsVerdict::unreachable;
        // Stamped before the sleep: a probe started at 10 s that takes 5 s returns at 15 s with a
        // checkedAt of 10 s.
        report.checkedAt = scheduler.now();
        if (verdict.takes > core::Duration::zero()) co_await scheduler.sleep(verdict.takes);
        co_return report;
      },
      [this](bool direct) -> QCoro::Task<bool> {
        // Refused moves are recorded as well, so routes lists attempts, not successes.
        routes.push_back({direct, now()});
        bool moved = true;
        if (!routeAnswers.empty()) {
          moved = routeAnswers.front();
          routeAnswers.pop_front();
        }
        co_return moved;
      },
      [this]() -> QCoro::Task<std::optional<std::string>> {
        ++selectorCalls;
        std::optional<std::string> choice = "auto";
        // A scripted nullopt is handed on as it is and differs from an empty queue, which answers
        // "auto".
        if (!selectorAnswers.empty()) {
          choice = selectorAnswers.front();
          selectorAnswers.pop_front();
        }
        co_return choice;
      },
      [this] { return autoReturnActive; },
      [this] { ++provenBack; },
      {},
      TunnelWatchdog::kConfirmDelay,
      TunnelWatchdog::kRefreshBudget};
  watchdog = std::make_unique<TunnelWatchdog>(std::move(sources));
  ticking = scheduler.periodic(std::chrono::seconds(30), [this] { ticks.publish({}); });
}

// Bound to the providers of the present container, which is why fresh() repeats this after its
// rebuild.
void WatchdogFixture::_makeMark() {
  mark = std::make_unique<ServerUnavailableNotifier>(
      scheduler, ServerUnavailableNotifier::Sources{
                     selectedLocationProvider(c()), fence, subscriptionSnapshotProvider(c()), link,
                     [this] { return engine->status(); },
                     [this] { return controller().attemptGeneration(); }});
}

void WatchdogFixture::fresh(const QString& location) {
  ticking.cancel();
  if (container) {
    // The old case winds down on its own engine and container before either is replaced.
    launch(controller().disconnect());
    advance(std::chrono::minutes(2));
  }
  // The watchdog goes before the mark and the journal it was given by reference.
  watchdog.reset();
  mark.reset();
  engine = std::make_shared<FakeTunnelEngine>(scheduler);
  eventJournal = std::make_shared<core::EventJournal>(scheduler.clock());
  rebuild(prefs(true, location));
  settle();
  _makeMark();
  // Cleared last, because the disconnect and the two minutes above can still add records. The
  // provider's catalog, the connectivity and runnerDelay are not reset and carry over to the next
  // case.
  probes.clear();
  routes.clear();
  runnerCalls.clear();
  routeAnswers.clear();
  selectorAnswers.clear();
  selectorCalls = 0;
  provenBack = 0;
  autoReturnActive = false;
  _standing.clear();
  _scripted.clear();
}

void WatchdogFixture::connect() {
  launch(controller().connect());
  settle();
  if (shown() != core::TunnelState::connected) throw std::logic_error("the tunnel is not up");
}

void WatchdogFixture::setLink(bool up) {
  connectivity->push({up ? ConnectivityResult::wifi : ConnectivityResult::vpn});
  settle();
}

void WatchdogFixture::script(const std::string& tag, std::vector<Verdict> verdicts) {
  auto& queue = _scripted[tag];
  queue.clear();
  for (auto& v : verdicts) queue.push_back(v);
}

// Scripted verdicts are used up first, then the standing one repeats, and a tag with neither is
// alive and healthy at once. With a script of kDead, kDead and a standing kHealthy, the third
// probe is the first healthy one.
Verdict WatchdogFixture::_next(const std::string& tag) {
  auto& queue = _scripted[tag];
  if (!queue.empty()) {
    const Verdict v = queue.front();
    queue.pop_front();
    return v;
  }
  const auto found = _standing.find(tag);
  return found == _standing.end() ? Verdict() : found->second;
}

std::vector<std::string> WatchdogFixture::watchdogLines() const {
  std::vector<std::string> lines;
  for (const auto& line : journal()) {
    if (line.find(": watchdog: ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Compares whole journal lines, so the expected text must include what stands before ": watchdog:
// ".
int WatchdogFixture::watchdogCount(const std::string& line) const {
  const auto lines = watchdogLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Any method other than showTunnelDown appears under its bare name.
std::vector<std::string> WatchdogFixture::notices() const {
  std::vector<std::string> out;
  for (const auto& call : runnerCalls) {
    if (call.method == "showTunnelDown") {
      out.push_back("show: " + call.arguments.toMap().value("title").toString().toStdString());
    } else {
      out.push_back(call.method.toStdString());
    }
  }
  return out;
}

std::vector<core::Duration> WatchdogFixture::probeTimes(const std::string& tag) const {
  std::vector<core::Duration> out;
  for (const auto& p : probes) {
    if (p.tag == tag) out.push_back(p.at);
  }
  return out;
}

std::vector<core::Duration> WatchdogFixture::routeTimes(bool direct) const {
  std::vector<core::Duration> out;
  for (const auto& r : routes) {
    if (r.direct == direct) out.push_back(r.at);
  }
  return out;
}

std::shared_ptr<std::optional<WatchdogOutcome>> WatchdogFixture::startCheck() {
  auto outcome = std::make_shared<std::optional<WatchdogOutcome>>();
  // The lambda captures nothing: its closure ends with this function while the coroutine may still
  // be suspended. Parameters live in the coroutine frame, which also keeps the outcome alive.
  auto run = [](TunnelWatchdog& w,
                std::shared_ptr<std::optional<WatchdogOutcome>> out) -> QCoro::Task<> {
    *out = co_await w.check();
  };
  // A QCoro task starts at once and runs on after its handle is dropped.
  run(*watchdog, outcome);
  return outcome;
}

WatchdogOutcome WatchdogFixture::checkNow() {
  const auto outcome = startCheck();
  settle();
  // A check that is still waiting, such as on a slow probe, throws here; use startCheck() and
  // advance the scheduler for those.
  if (!outcome->has_value()) throw std::logic_error("the check is still running");
  return **outcome;
}

}  // namespace qox::app::testing
