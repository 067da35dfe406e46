/*
 * Answers the account client's requests from per-endpoint scripts, so tests exercise the inherited
 * endpoint methods without a server. Tests set outcomes with answer(), next() or nextWith();
 * _call() logs the call, picks an outcome by the path without its query, and returns the reply or
 * throws the failure. A one-time outcome wins over the standing one, and with neither the call
 * fails as a lost connection. hold() parks a call until release() or the destructor ends the wait.
 */
#include "tests/app/account/scripted_account_api.h"

#include <QNetworkReply>

#include "app/account/ios_api_error.h"
#include "core/network/pinned_http_client.h"
#include "core/network/transport_error.h"
#include "core/runtime/timeout_error.h"

namespace qox::app::testing {
namespace {

QString endpointOf(const QString& path) {
  const qsizetype query = path.indexOf(QLatin1Char('?'));
  return query < 0 ? path : path.left(query);
}

}  // namespace

ScriptedAccountApi::ScriptedAccountApi(core::Scheduler& scheduler)
    : IosAccountApi(scheduler, nullptr, true, QStringLiteral("qox.test")), _scheduler(scheduler) {}

ScriptedAccountApi::~ScriptedAccountApi() {
  // Calls still held end with a connection failure in place of the outcome already picked for
  // them.
  for (auto& [endpoint, held] : _held) {
    held.first->setValue(connectionFailure());
  }
}

void ScriptedAccountApi::answer(const QString& endpoint, Outcome outcome) {
  _standing[endpoint] = std::move(outcome);
}

void ScriptedAccountApi::next(const QString& endpoint, Outcome outcome) {
  nextWith(endpoint, [outcome = std::move(outcome)](const Call&) { return outcome; });
}

void ScriptedAccountApi::nextWith(const QString& endpoint, Responder responder) {
  _next[endpoint].push_back(std::move(responder));
}

// Counts up, so two calls to hold() park the next two requests; holding() turns true only once
// such a request has arrived.
void ScriptedAccountApi::hold(const QString& endpoint) { ++_holdNext[endpoint]; }

void ScriptedAccountApi::release(const QString& endpoint) {
  const auto [begin, end] = _held.equal_range(endpoint);
  // Entries are copied out and erased before a gate opens, so a woken caller that uses the
  // endpoint again cannot disturb this loop, and the copies keep the gates alive.
  std::vector<std::pair<std::shared_ptr<Gate>, Outcome>> held;
  for (auto it = begin; it != end; ++it) held.push_back(it->second);
  _held.erase(begin, end);
  for (auto& [gate, outcome] : held) gate->setValue(outcome);
}

bool ScriptedAccountApi::holding(const QString& endpoint) const {
  return _held.count(endpoint) != 0;
}

ScriptedAccountApi::Outcome ScriptedAccountApi::serviceError(const std::string& code,
                                                             std::int64_t retryAfter) {
  return std::make_exception_ptr(IosApiError(code, retryAfter));
}

ScriptedAccountApi::Outcome ScriptedAccountApi::connectionFailure() {
  return std::make_exception_ptr(
      core::TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("qox.test")));
}

ScriptedAccountApi::Outcome ScriptedAccountApi::timeout() {
  return std::make_exception_ptr(
      core::TimeoutError("the account service did not answer within 20 seconds", kCallLimit));
}

int ScriptedAccountApi::count(const QString& endpoint) const {
  int n = 0;
  for (const auto& call : _calls) n += endpointOf(call.path) == endpoint ? 1 : 0;
  return n;
}

QCoro::Task<nlohmann::ordered_json> ScriptedAccountApi::_call(QByteArray method, QString path,
                                                              CallOptions options) {
  const QString endpoint = endpointOf(path);
  _calls.push_back(Call{method, path, options.token, options.receipt, options.body});
  Outcome outcome = connectionFailure();
  if (auto& queued = _next[endpoint]; !queued.empty()) {
    outcome = queued.front()(_calls.back());
    queued.pop_front();
  } else if (const auto standing = _standing.find(endpoint); standing != _standing.end()) {
    outcome = standing->second;
  }
  // The outcome is already picked here, so a script added during the wait does not change what a
  // held call gets.
  if (_holdNext[endpoint] > 0) {
    --_holdNext[endpoint];
    auto gate = std::make_shared<Gate>(_scheduler);
    _held.emplace(endpoint, std::make_pair(gate, outcome));
    // Nothing of this object is touched after the wait: it may be gone by then.
    outcome = co_await gate->wait();
  }
  if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
    std::rethrow_exception(*failure);
  }
  co_return std::get<nlohmann::ordered_json>(outcome);
}

}  // namespace qox::app::testing
