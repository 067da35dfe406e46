/*
 * Judges exits from snapshots of the control API's proxy table and from delay tests run through
 * that API. An inspection reads the table once, tests the tag's leaves with a few concurrent
 * workers, and tests the direct outbound only when every leaf has failed. Private steps may throw;
 * the public methods catch that and give an unknown or empty result. A test result has three
 * states, and "cannot tell" must not be merged with "did not answer", since the verdict depends on
 * the difference.
 */
#include "core/probe/clash_exits_probe.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/probe/clash_proxy_table.h"
#include "core/probe/exit_probe_urls.h"
#include "core/runtime/scheduler.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr Duration kSettlePoll = 300ms;
// The control API gets this much longer than the delay test it runs.
constexpr Duration kRequestMargin = 2s;

}  // namespace

// State shared by the workers of one _eachLeaf run. It has no lock: the workers must run on one
// thread, where they interleave only at a co_await. results[i] belongs to leaves[i] and stays
// empty for a leaf that was never tested.
struct ClashExitsProbe::Workers {
  std::vector<std::string> leaves;
  std::vector<Answer> results;
  std::size_t next = 0;
  bool stop = false;
  std::exception_ptr error;
};

ClashExitsProbe::ClashExitsProbe(Scheduler& scheduler, ControlApiPort port, std::string secret,
                                 Duration timeout, bool routedFirst)
    : _scheduler(scheduler),
      _timeout(timeout),
      _routedFirst(routedFirst),
      _client(scheduler, std::move(port), std::move(secret)) {}

QCoro::Task<ClashExitsProbe::Got> ClashExitsProbe::_get(QString path, QUrlQuery query) {
  const ControlApiAnswer answer =
      co_await _client.call("GET", path, query, std::nullopt, _timeout + kRequestMargin);
  Got got;
  got.status = answer.status;
  // Malformed JSON throws here and is left to the public method that asked.
  if (answer.status == 200) got.json = answer.json();
  co_return got;
}

QUrlQuery ClashExitsProbe::delayQuery(const QString& url) const {
  QUrlQuery query;
  // The test URL is a value inside another query, so its own reserved characters, such as & or =,
  // must be escaped or they would split that query.
  query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(url)));
  query.addQueryItem(
      QStringLiteral("timeout"),
      QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(_timeout).count()));
  return query;
}

// One answered URL is enough for true, and false needs every URL to have failed. The stop callback
// is asked before each URL, so a stopped test ends as "cannot tell" without sending another
// request.
QCoro::Task<ClashExitsProbe::Answer> ClashExitsProbe::_answers(std::string tag,
                                                               std::function<bool()> stop) {
  const QString path = ControlApiClient::proxyPath(tag, QStringLiteral("/delay"));
  for (const QString& url : exitProbeUrls()) {
    if (stop && stop()) co_return std::nullopt;
    const ControlApiAnswer answer = co_await _client.call("GET", path, delayQuery(url),
                                                          std::nullopt, _timeout + kRequestMargin);
    if (answer.status == 200) {
      // An answer without a delay is as any other failed test.
      if (answeredDelay(answer)) co_return true;
      continue;
    }
    // These statuses mean that the API refused the caller or does not know the tag, which says
    // nothing about the exit. Other failures go on to the next URL.
    if (answer.status == 401 || answer.status == 403 || answer.status == 404) {
      co_return std::nullopt;
    }
  }
  co_return false;
}

QCoro::Task<> ClashExitsProbe::_worker(std::shared_ptr<Workers> shared) {
  while (!shared->stop && shared->next < shared->leaves.size()) {
    // The index is claimed with no suspension since the loop's check, so no two workers test the
    // same leaf.
    const std::size_t index = shared->next++;
    try {
      // Named, not temporaries of the co_await: GCC 12 destroys such a temporary twice.
      std::string leaf = shared->leaves[index];
      std::function<bool()> stop = [shared] { return shared->stop; };
      const Answer result = co_await _answers(std::move(leaf), std::move(stop));
      shared->results[index] = result;
      // One live exit settles the verdict, so the other workers need not start further tests.
      if (result == true) shared->stop = true;
    } catch (...) {
      shared->stop = true;
      // Keeps the first error; later ones are dropped.
      if (!shared->error) shared->error = std::current_exception();
    }
  }
}

QCoro::Task<std::vector<ClashExitsProbe::Answer>> ClashExitsProbe::_eachLeaf(
    std::vector<std::string> leaves) {
  auto shared = std::make_shared<Workers>();
  // The results are sized before the leaves are moved away. Workers write by index and rely on
  // every slot being there.
  shared->results.assign(leaves.size(), std::nullopt);
  shared->leaves = std::move(leaves);
  std::vector<QCoro::Task<>> workers;
  const std::size_t count = std::min(kMaxDelayTests, shared->leaves.size());
  // A QCoro task starts running when it is created, so the tests overlap although the workers are
  // awaited one after another. Three leaves get 3 workers, twenty get 8.
  for (std::size_t i = 0; i < count; ++i) workers.push_back(_worker(shared));
  // An error stops every worker before its next test; the step ends once the tests in flight
  // are done, so nothing outlives it.
  for (auto& worker : workers) co_await worker;
  if (shared->error) std::rethrow_exception(shared->error);
  co_return shared->results;
}

QCoro::Task<std::vector<ClashExitsProbe::Answer>> ClashExitsProbe::_routedThenRest(
    std::string routed, std::vector<std::string> leaves) {
  // The routed leaf can lie deeper than the list: when "auto" lists group "eu" and that group now
  // uses "de-1", the leaves hold "eu" but not "de-1". Then there is nothing to put first.
  if (std::find(leaves.begin(), leaves.end(), routed) == leaves.end()) {
    co_return co_await _eachLeaf(std::move(leaves));
  }
  const Answer first = co_await _answers(routed);
  // The results need not match the leaves in number or order, since inspect() only looks for
  // values among them. A single true is therefore a full answer.
  if (first == true) co_return std::vector<Answer>{true};
  std::vector<std::string> rest;
  for (auto& leaf : leaves) {
    if (leaf != routed) rest.push_back(std::move(leaf));
  }
  std::vector<Answer> results{first};
  const std::vector<Answer> others = co_await _eachLeaf(std::move(rest));
  results.insert(results.end(), others.begin(), others.end());
  co_return results;
}

QCoro::Task<ExitsInspection> ClashExitsProbe::inspect(std::string tag) {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return ExitsInspection::unknownInspection();
    const auto routed = clash_proxies::routedThrough(got.json, tag);
    auto leaves = clash_proxies::leaves(got.json, tag);
    if (!leaves) co_return ExitsInspection{ExitsVerdict::unknown, routed, false};
    // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
    std::vector<Answer> results;
    if (_routedFirst && routed && leaves->size() >= 2) {
      results = co_await _routedThenRest(*routed, std::move(*leaves));
    } else {
      results = co_await _eachLeaf(std::move(*leaves));
    }
    const auto any = [&](const Answer& wanted) {
      return std::find(results.begin(), results.end(), wanted) != results.end();
    };
    // The order of the checks matters: {false, none, true} is alive, {false, none} is unknown, and
    // only a list of nothing but false goes on to the direct test.
    if (any(true)) co_return ExitsInspection{ExitsVerdict::alive, routed, false};
    if (any(std::nullopt)) co_return ExitsInspection{ExitsVerdict::unknown, routed, false};

    // Every leaf failed: the direct way outside the tunnel tells a dead set of exits from a
    // dead network.
    const auto direct = clash_proxies::directTag(got.json);
    // Without a direct outbound the exits are still reported as all dead, but the last field is
    // then false, showing that no direct test backs the verdict.
    Answer answered = true;
    if (direct) answered = co_await _answers(*direct);
    if (answered == true) {
      co_return ExitsInspection{ExitsVerdict::allDead, routed, direct.has_value()};
    }
    if (answered == false) co_return ExitsInspection{ExitsVerdict::unreachable, routed, false};
    co_return ExitsInspection{ExitsVerdict::unknown, routed, false};
  } catch (...) {
    co_return ExitsInspection::unknownInspection();
  }
}

QCoro::Task<> ClashExitsProbe::settle() {
  try {
    // With a time-out of 1 s the table is read after 0, 300, 600 and 900 ms of sleeping. Time
    // spent in the requests is not counted, so the whole can take longer.
    for (Duration elapsed{0}; elapsed <= _timeout; elapsed += kSettlePoll) {
      if (elapsed > Duration{0}) co_await _scheduler.sleep(kSettlePoll);
      const Got got = co_await _get(QStringLiteral("/proxies"));
      if (got.status != 200) co_return;
      const Json* autoGroup = clash_proxies::entryOf(got.json, "auto");
      if (!autoGroup || !autoGroup->contains("all")) co_return;
      // The group already has a current exit, so no test is needed to make it choose.
      if (clash_proxies::routedThrough(got.json, "auto")) co_return;
      const auto leaves = clash_proxies::leaves(got.json, "auto");
      if (!leaves) co_return;
      // Until the first member has a recorded test, the loop keeps waiting.
      if (clash_proxies::hasHistory(clash_proxies::entryOf(got.json, leaves->front()))) {
        // One test of the first member makes the group pick an exit; its answer is not needed.
        QString path = ControlApiClient::proxyPath(leaves->front(), QStringLiteral("/delay"));
        QUrlQuery query = delayQuery(exitProbeUrls().front());
        co_await _get(std::move(path), std::move(query));
        co_return;
      }
    }
  } catch (...) {
    // Settling only helps; a failure leaves the group to settle by itself.
  }
}

QCoro::Task<std::optional<std::string>> ClashExitsProbe::currentLeaf(std::string tag) {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return std::nullopt;
    co_return clash_proxies::currentLeaf(got.json, tag);
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> ClashExitsProbe::carrying(std::string tag) {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return std::nullopt;
    const Json* selector = clash_proxies::firstSelectorListing(got.json, tag);
    // A selector that lists the tag but uses another member, or none, does not carry it.
    if (!selector || clash_proxies::nonEmptyString(*selector, "now") != tag) co_return std::nullopt;
    co_return clash_proxies::routedThrough(got.json, tag);
  } catch (...) {
    co_return std::nullopt;
  }
}

// The result may be "auto" itself or a member listed next to it, and it can be a group, because
// "now" is not followed further.
QCoro::Task<std::optional<std::string>> ClashExitsProbe::selectedBeside() {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return std::nullopt;
    const Json* selector = clash_proxies::firstSelectorListing(got.json, "auto");
    if (!selector) co_return std::nullopt;
    co_return clash_proxies::nonEmptyString(*selector, "now");
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace qox::core
