/*
 * Scripted fetches: each one is logged, then either parks on a gate until the test releases it or
 * takes a result from the scripts, a queued one-time answer before the standing one and a refused
 * connection when there is neither. Scripts, hold flags and held gates share the encoded URL as
 * key. Delays run on the scheduler, so a test must move its time on before a delayed answer
 * arrives.
 */
#include "tests/core/subscription/fake_manifest_client.h"

#include <QNetworkReply>

#include "core/network/transport_error.h"
#include "core/runtime/timeout_error.h"

namespace qox::core::testing {
namespace {

// The full encoding lets releaseAll() turn a key back into a URL.
QString keyOf(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// The gate is taken by value so that this coroutine's own frame keeps it alive while it waits.
QCoro::Task<ManifestResult> waitFor(std::shared_ptr<OneShot<ManifestResult>> gate) {
  co_return co_await gate->wait();
}

}  // namespace

// The journal lives in a base listed ahead of ManifestClient because bases are built in that
// order; as a plain member it would not exist yet when ManifestClient's constructor receives it.
FakeManifestClient::FakeManifestClient(Scheduler& scheduler, CatalogTrustStore trustStore)
    : FakeManifestClientJournal{EventJournal(scheduler.clock())},
      ManifestClient(std::move(trustStore), DeviceIdentity("device", "windows"), journal, scheduler,
                     httpClientTrustingOnly(QList<QSslCertificate>{})),
      _scheduler(scheduler) {}

FakeManifestClient::~FakeManifestClient() = default;

ManifestResult FakeManifestClient::transportFailure(const QUrl& url) {
  return ManifestFailure{
      std::make_shared<TransportError>(QNetworkReply::ConnectionRefusedError, url.host())};
}

void FakeManifestClient::answer(const QUrl& url, ManifestResult result, Duration delay) {
  _standing[keyOf(url)] = {std::make_shared<ManifestResult>(std::move(result)), delay};
}

void FakeManifestClient::answerOnce(const QUrl& url, ManifestResult result, Duration delay) {
  _once[keyOf(url)].push_back({std::make_shared<ManifestResult>(std::move(result)), delay});
}

void FakeManifestClient::hold(const QUrl& url) { _holdNext[keyOf(url)] = true; }

void FakeManifestClient::release(const QUrl& url, ManifestResult result) {
  const auto it = _held.find(keyOf(url));
  if (it == _held.end()) throw std::logic_error("no fetch of that URL is held");
  // Copied and unlisted before it is set, so code resumed by the result finds holding() already up
  // to date. One call ends one fetch, even if several of that URL are held.
  const auto gate = it->second;
  _held.erase(it);
  gate->setValue(std::move(result));
}

void FakeManifestClient::releaseAll() {
  // The map is emptied first, so a fetch that becomes held while the gates are being set goes into
  // _held and not into the map being walked.
  auto held = std::move(_held);
  _held.clear();
  for (auto& [key, gate] : held) gate->setValue(transportFailure(QUrl(key)));
}

bool FakeManifestClient::holding(const QUrl& url) const { return _held.count(keyOf(url)) > 0; }

QCoro::Task<ManifestResult> FakeManifestClient::fetch(QUrl url, FetchDeadline* deadline) {
  _requests.append(url);
  const QString key = keyOf(url);
  auto gate = std::make_shared<Gate>(_scheduler);
  // Reading the flag also resets it: two hold() calls before a fetch still hold just one.
  if (std::exchange(_holdNext[key], false)) {
    _held.emplace(key, gate);
  } else {
    Scripted scripted{std::make_shared<ManifestResult>(transportFailure(url)), Duration::zero()};
    // A used-up queue stays in the map, hence the check for empty. With A and B queued, the
    // fetches get A, then B, then the standing answer.
    if (auto once = _once.find(key); once != _once.end() && !once->second.empty()) {
      scripted = once->second.front();
      once->second.erase(once->second.begin());
    } else if (auto standing = _standing.find(key); standing != _standing.end()) {
      scripted = standing->second;
    }
    // A copy: QCoro moves from an lvalue handed to co_return.
    if (scripted.delay == Duration::zero()) co_return ManifestResult(*scripted.result);
    // The callback shares the gate and the result, so neither depends on this coroutine's frame.
    _timers.push_back(_scheduler.singleShot(
        scripted.delay, [gate, result = scripted.result] { gate->setValue(*result); }));
  }
  if (!deadline) co_return co_await gate->wait();
  try {
    // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice.
    std::function<QCoro::Task<ManifestResult>()> step = [gate] { return waitFor(gate); };
    co_return co_await deadline->bound<ManifestResult>(std::move(step));
  } catch (const TimeoutError& timeout) {
    // The time-out becomes an ordinary failure result; the caller sees no exception for it.
    co_return ManifestFailure{std::make_shared<TimeoutError>(timeout)};
  }
}

}  // namespace qox::core::testing
