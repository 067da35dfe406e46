#include "core/probe/clash_exits_probe.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/probe/exit_probe_urls.h"
#include "core/runtime/scheduler.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Entries looked at when following a group's current members.
constexpr int kMaxHops = 8;
constexpr Duration kSettlePoll = 300ms;
// The control API gets this much longer than the delay test it runs.
constexpr Duration kRequestMargin = 2s;

const Json* proxiesOf(const Json& json) {
  if (!json.is_object()) return nullptr;
  const auto found = json.find("proxies");
  return found != json.end() && found->is_object() ? &*found : nullptr;
}

const Json* entryOf(const Json& json, const std::string& tag) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return nullptr;
  const auto found = proxies->find(tag);
  return found != proxies->end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> nonEmptyString(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  std::string value = found->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

bool typeIs(const Json& entry, const std::string& wanted) {
  const auto found = entry.find("type");
  if (found == entry.end() || !found->is_string()) return false;
  const std::string& type = found->get_ref<const std::string&>();
  return std::equal(type.begin(), type.end(), wanted.begin(), wanted.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool lists(const Json& entry, const std::string& tag) {
  const auto all = entry.find("all");
  if (all == entry.end() || !all->is_array()) return false;
  return std::any_of(all->begin(), all->end(),
                     [&](const Json& member) { return member.is_string() && member == tag; });
}

bool hasHistory(const Json* entry) {
  if (!entry) return false;
  const auto history = entry->find("history");
  return history != entry->end() && history->is_array() && !history->empty();
}

}  // namespace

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
  if (answer.status == 200) got.json = answer.json();
  co_return got;
}

std::optional<std::vector<std::string>> ClashExitsProbe::_leaves(const Json& json,
                                                                 const std::string& tag) {
  const Json* entry = entryOf(json, tag);
  if (!entry) return std::nullopt;
  const auto all = entry->find("all");
  if (all == entry->end()) return std::vector<std::string>{tag};
  if (!all->is_array()) return std::nullopt;
  std::vector<std::string> leaves;
  for (const Json& member : *all) {
    if (member.is_string()) leaves.push_back(member.get<std::string>());
  }
  if (leaves.empty()) return std::nullopt;
  return leaves;
}

std::optional<std::string> ClashExitsProbe::_routedThrough(const Json& json,
                                                           const std::string& tag) {
  std::string current = tag;
  for (int looked = 0; looked < kMaxHops; ++looked) {
    const Json* entry = entryOf(json, current);
    if (!entry) return std::nullopt;
    if (!entry->contains("all")) return current;
    const auto now = nonEmptyString(*entry, "now");
    if (!now) return std::nullopt;
    current = *now;
  }
  return std::nullopt;
}

std::optional<std::string> ClashExitsProbe::_directTag(const Json& json) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return std::nullopt;
  for (const auto& [tag, entry] : proxies->items()) {
    if (entry.is_object() && typeIs(entry, "direct")) return tag;
  }
  return std::nullopt;
}

QUrlQuery ClashExitsProbe::delayQuery(const QString& url) const {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(url)));
  query.addQueryItem(
      QStringLiteral("timeout"),
      QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(_timeout).count()));
  return query;
}

QCoro::Task<ClashExitsProbe::Answer> ClashExitsProbe::_answers(std::string tag,
                                                               std::function<bool()> stop) {
  const QString path = ControlApiClient::proxyPath(tag, QStringLiteral("/delay"));
  for (const QString& url : exitProbeUrls()) {
    if (stop && stop()) co_return std::nullopt;
    const ControlApiAnswer answer = co_await _client.call("GET", path, delayQuery(url),
                                                          std::nullopt, _timeout + kRequestMargin);
    if (answer.status == 200) {
      Json body;
      try {
        body = answer.json();
      } catch (const std::exception&) {
        continue;  // no delay to read: as any other failed test
      }
      const auto delay = body.is_object() ? body.find("delay") : body.end();
      if (delay != body.end() && delay->is_number_integer() && delay->get<std::int64_t>() > 0) {
        co_return true;
      }
      continue;
    }
    if (answer.status == 401 || answer.status == 403 || answer.status == 404) {
      co_return std::nullopt;
    }
  }
  co_return false;
}

QCoro::Task<> ClashExitsProbe::_worker(std::shared_ptr<Workers> shared) {
  while (!shared->stop && shared->next < shared->leaves.size()) {
    const std::size_t index = shared->next++;
    try {
      // Named, not temporaries of the co_await: GCC 12 destroys such a temporary twice.
      std::string leaf = shared->leaves[index];
      std::function<bool()> stop = [shared] { return shared->stop; };
      const Answer result = co_await _answers(std::move(leaf), std::move(stop));
      shared->results[index] = result;
      if (result == true) shared->stop = true;
    } catch (...) {
      shared->stop = true;
      if (!shared->error) shared->error = std::current_exception();
    }
  }
}

QCoro::Task<std::vector<ClashExitsProbe::Answer>> ClashExitsProbe::_eachLeaf(
    std::vector<std::string> leaves) {
  auto shared = std::make_shared<Workers>();
  shared->results.assign(leaves.size(), std::nullopt);
  shared->leaves = std::move(leaves);
  std::vector<QCoro::Task<>> workers;
  const std::size_t count = std::min(kMaxDelayTests, shared->leaves.size());
  for (std::size_t i = 0; i < count; ++i) workers.push_back(_worker(shared));
  // An error stops every worker before its next test; the step ends once the tests in flight
  // are done, so nothing outlives it.
  for (auto& worker : workers) co_await worker;
  if (shared->error) std::rethrow_exception(shared->error);
  co_return shared->results;
}

QCoro::Task<std::vector<ClashExitsProbe::Answer>> ClashExitsProbe::_routedThenRest(
    std::string routed, std::vector<std::string> leaves) {
  if (std::find(leaves.begin(), leaves.end(), routed) == leaves.end()) {
    co_return co_await _eachLeaf(std::move(leaves));
  }
  const Answer first = co_await _answers(routed);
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
    const auto routed = _routedThrough(got.json, tag);
    auto leaves = _leaves(got.json, tag);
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
    if (any(true)) co_return ExitsInspection{ExitsVerdict::alive, routed, false};
    if (any(std::nullopt)) co_return ExitsInspection{ExitsVerdict::unknown, routed, false};

    // Every leaf failed: the direct way outside the tunnel tells a dead set of exits from a
    // dead network.
    const auto direct = _directTag(got.json);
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
    for (Duration elapsed{0}; elapsed <= _timeout; elapsed += kSettlePoll) {
      if (elapsed > Duration{0}) co_await _scheduler.sleep(kSettlePoll);
      const Got got = co_await _get(QStringLiteral("/proxies"));
      if (got.status != 200) co_return;
      const Json* autoGroup = entryOf(got.json, "auto");
      if (!autoGroup || !autoGroup->contains("all")) co_return;
      if (_routedThrough(got.json, "auto")) co_return;
      const auto leaves = _leaves(got.json, "auto");
      if (!leaves) co_return;
      if (hasHistory(entryOf(got.json, leaves->front()))) {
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
    if (got.status != 200 || !proxiesOf(got.json)) co_return std::nullopt;
    std::string current = tag;
    for (int looked = 0; looked < kMaxHops; ++looked) {
      const Json* entry = entryOf(got.json, current);
      if (!entry) co_return std::nullopt;
      if (const auto now = nonEmptyString(*entry, "now")) {
        current = *now;
        continue;
      }
      if (current != tag && !entry->contains("all")) co_return current;
      co_return std::nullopt;
    }
  } catch (...) {
  }
  co_return std::nullopt;
}

const nlohmann::ordered_json* ClashExitsProbe::firstSelectorListing(const Json& json,
                                                                    const std::string& tag) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return nullptr;
  for (const auto& [name, entry] : proxies->items()) {
    if (entry.is_object() && typeIs(entry, "selector") && lists(entry, tag)) return &entry;
  }
  return nullptr;
}

QCoro::Task<std::optional<std::string>> ClashExitsProbe::carrying(std::string tag) {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return std::nullopt;
    const Json* selector = firstSelectorListing(got.json, tag);
    if (!selector || nonEmptyString(*selector, "now") != tag) co_return std::nullopt;
    co_return _routedThrough(got.json, tag);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<std::string>> ClashExitsProbe::selectedBeside() {
  try {
    const Got got = co_await _get(QStringLiteral("/proxies"));
    if (got.status != 200) co_return std::nullopt;
    const Json* selector = firstSelectorListing(got.json, "auto");
    if (!selector) co_return std::nullopt;
    co_return nonEmptyString(*selector, "now");
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace qox::core
