/*
 * Drives sing-box through the installed helper and follows it through its control API. The public
 * operations queue on _tail by way of _serial, so one ends before the next begins; traffic ticks
 * and watch callbacks run outside that queue and may interleave at a co_await. They carry the
 * _connection number they were started for and give up once _dropClient has moved it on. A start
 * writes the configuration, has the helper run it, waits for sing-box and then for the control
 * API, and only then sets _client and publishes connected. Status changes go through _publish.
 */
#include "windows_engine/windows_tunnel_engine.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/engine/engine_error.h"
#include "core/engine/profile_digest.h"
#include "core/runtime/time_format.h"
#include "windows_engine/clash_api_error.h"
#include "windows_engine/clash_api_settings.h"
#include "windows_engine/control_port.h"
#include "windows_engine/helper_unavailable.h"
#include "windows_engine/http_clash_api.h"
#include "windows_engine/pipe_helper_transport.h"
#include "windows_engine/user_config_file.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

// A failure the engine itself raises (a refusal of the helper, a wait that ran out).
class EngineFailure : public DomainError {
 public:
  explicit EngineFailure(std::string message) : DomainError("Exception", std::move(message)) {}
};

constexpr const char* kAuto = "auto";

// What the worker made of a start's configuration: the digest of its text and the file it
// wrote, or the failure that stopped it (the digest is kept when only the write failed).
struct PreparedConfig {
  std::string digest;
  std::filesystem::path path;
  // Carries an exception from the worker back to the scheduler's thread, where _start rethrows it.
  std::exception_ptr failure;
};
constexpr const char* kRefusedStart = "the helper refused to start sing-box";
constexpr const char* kPredatesForget =
    "the QOX service predates forget; its config copy and log stay";

Json request(const char* op) {
  Json object = Json::object();
  object["op"] = op;
  return object;
}

// The text a failure reaches the user with.
std::string _message(const std::exception_ptr& failure) {
  // The first matching handler wins, so the specific types must stand before DomainError: it would
  // catch EngineFailure and UserConfigError too and answer with text() instead of message().
  try {
    std::rethrow_exception(failure);
  } catch (const EngineError& e) {
    return e.describe();
  } catch (const HelperUnavailable& e) {
    return e.message();
  } catch (const EngineFailure& e) {
    return e.message();
  } catch (const UserConfigError& e) {
    return e.message();
  } catch (const ClashApiError& e) {
    return e.message();
  } catch (const DomainError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The transport, the client factory and the clients it makes are given this scheduler by
// reference, so it must outlive them.
WindowsTunnelEngine::Dependencies installedDependencies(Scheduler& scheduler) {
  return {
      std::make_shared<PipeHelperTransport>(scheduler),
      [&scheduler](int port, const std::string& secret) -> std::shared_ptr<ClashApi> {
        return std::make_shared<HttpClashApi>(port, secret, scheduler);
      },
      [](std::string_view text) { return writeUserConfig(text); },
      [](const std::filesystem::path& path) { deleteUserConfig(path); },
      chooseControlPort,
  };
}

// An exitText of "exit 1" gives "sing-box exited (exit 1) — see " followed by the log's path.
std::string exitedMessage(const std::string& exitText) {
  return WindowsTunnelEngine::kExitedPrefix + exitText + ") \u2014 see " +
         WindowsTunnelEngine::kSingBoxLog;
}

}  // namespace

WindowsTunnelEngine::WindowsTunnelEngine(Scheduler& scheduler)
    : WindowsTunnelEngine(scheduler, installedDependencies(scheduler)) {}

WindowsTunnelEngine::WindowsTunnelEngine(Scheduler& scheduler, Dependencies dependencies)
    : _scheduler(scheduler),
      _dependencies(std::move(dependencies)),
      _statusStream(scheduler),
      _statsStream(scheduler),
      _status(TunnelStatus::initial()),
      _tail(std::make_shared<OneShot<Done>>(scheduler)) {
  // The first operation waits on this gate, so it has to be open already.
  _tail->setValue({});
  // Starts or ends the ticks when listeners come or go during a connection; without a client the
  // call leaves no timer running.
  _statsStream.onListenersChanged([this] { _syncTraffic(); });
}

// The timers and the watch hold callbacks on this object, so they are cancelled before its members
// go.
WindowsTunnelEngine::~WindowsTunnelEngine() { _stopStats(); }

template <typename T>
QCoro::Task<T> WindowsTunnelEngine::_serial(std::function<QCoro::Task<T>()> body) {
  // Each call takes the current tail to wait on and leaves its own gate as the new tail, before
  // its first suspension. With A running, B waits for A's gate and C for B's, so the order of
  // calls is the order of execution.
  const auto previous = std::exchange(_tail, std::make_shared<OneShot<Done>>(_scheduler));
  const auto mine = _tail;
  co_await previous->wait();
  // Opening the gate in a destructor lets the next operation run when body throws as well;
  // otherwise one failure would block the queue for good.
  struct Release {
    std::shared_ptr<OneShot<Done>> gate;
    ~Release() { gate->setValue({}); }
  } release{mine};
  auto work = body();
  if constexpr (std::is_void_v<T>) {
    co_await work;
  } else {
    co_return co_await work;
  }
}

// The public operations are plain functions handing a task on: nothing non-trivial is made
// inside a co_await expression (g++ 12 destroys such temporaries twice).
QCoro::Task<> WindowsTunnelEngine::start(BuiltProfile configuration, EngineOptions options) {
  // Held through a shared pointer so that copying the std::function does not copy the whole
  // profile; _start receives its own copies when its turn comes.
  auto shared = std::make_shared<std::pair<BuiltProfile, EngineOptions>>(std::move(configuration),
                                                                         std::move(options));
  return _serial<void>([this, shared] { return _start(shared->first, shared->second); });
}

QCoro::Task<> WindowsTunnelEngine::start(Json configuration, EngineOptions options) {
  return start(BuiltProfile(std::move(configuration), false), std::move(options));
}

QCoro::Task<> WindowsTunnelEngine::stop() {
  return _serial<void>([this] { return _stop(); });
}

QCoro::Task<> WindowsTunnelEngine::forget() {
  return _serial<void>([this] { return _forget(); });
}

QCoro::Task<> WindowsTunnelEngine::select(std::string tag) {
  return _serial<void>([this, tag = std::move(tag)] { return _select(tag); });
}

QCoro::Task<TunnelStatusPtr> WindowsTunnelEngine::refreshStatus() {
  return _serial<TunnelStatusPtr>([this] { return _refreshStatus(); });
}

QCoro::Task<std::optional<HelperStatus>> WindowsTunnelEngine::helperStatus() {
  return _serial<std::optional<HelperStatus>>([this] { return _helperStatus(); });
}

QCoro::Task<HelperReply> WindowsTunnelEngine::_send(const char* op) {
  auto reply = _dependencies.transport->send(request(op));
  co_return co_await reply;
}

QCoro::Task<> WindowsTunnelEngine::_start(BuiltProfile configuration, EngineOptions options) {
  // An earlier connection's tick and client end here, whatever this start comes to.
  _dropClient();
  // The secret is passed as a callback, so none is generated unless resolving the configuration
  // asks for it.
  ResolvedClashApi resolved =
      placeClashApi(resolveClashApi(configuration.configuration(), [this] { return _secret(); }),
                    _dependencies.chooseControlPort);

  bool installed = false;
  // A check that throws counts as not installed, and the start ends with kHelperMissing below.
  try {
    auto asking = _dependencies.transport->isInstalled();
    installed = co_await asking;
  } catch (...) {
    installed = false;
  }
  if (!installed) {
    _publish(TunnelState::error, kNotInstalled);
    throw EngineError(EngineError::kHelperMissing, kNotInstalled);
  }
  _publish(TunnelState::connecting);

  // co_await is not allowed inside a catch handler, so the failure is kept here and the clean-up
  // request is sent after the try block.
  std::exception_ptr failure;
  try {
    // The text is most of a megabyte and the file is flushed to disk: both on a worker, so
    // that the UI thread goes on drawing meanwhile.
    auto preparing = QtConcurrent::run(
        [profile = BuiltProfile(std::move(resolved.configuration), configuration.ruDirect()),
         write = _dependencies.writeConfig] {
          PreparedConfig prepared;
          // Caught on the worker so that the result still reaches _start: a failed write then
          // arrives together with the digest computed before it.
          try {
            const std::string text = profile.text();
            prepared.digest = profileDigest(text);
            prepared.path = write(text);
          } catch (...) {
            prepared.failure = std::current_exception();
          }
          return prepared;
        });
    const PreparedConfig prepared = co_await preparing;
    // Recorded before the helper is asked, so a start that fails later still leaves its profile in
    // _applied. An empty digest means the text or its digest failed, and the earlier value stays.
    if (!prepared.digest.empty())
      _applied = AppliedProfile{prepared.digest, options.selected, resolved.port};
    if (prepared.failure) std::rethrow_exception(prepared.failure);
    const std::filesystem::path path = prepared.path;

    HelperReply started;
    std::exception_ptr requestFailure;
    try {
      const HelperReply status = co_await _send("status");
      // An instance that still runs is stopped before the new start. The reply is not examined,
      // but a failed exchange throws and ends the attempt.
      if (status.running) co_await _send("stop");
      Json start = request("start");
      start["config_path"] = path.string();
      start["selected"] = options.selected;
      auto starting = _dependencies.transport->send(std::move(start));
      started = co_await starting;
    } catch (...) {
      requestFailure = std::current_exception();
    }
    // The file is needed only until the start request has ended, so it is removed on success and
    // failure alike; that is why requestFailure is held back until after this line.
    _discardConfig(path);
    if (requestFailure) std::rethrow_exception(requestFailure);
    if (!started.ok) throw EngineFailure(started.error.empty() ? kRefusedStart : started.error);

    // Both probes report an exit by filling this text and ending the wait normally, so it must be
    // checked after each wait. They hold it by reference, and it lives in this coroutine until
    // they are done.
    std::string exitText;
    auto singBox =
        _waitFor("sing-box to start", [this, &exitText] { return _singBoxProbe(exitText); });
    co_await singBox;
    if (!exitText.empty()) throw EngineFailure(exitedMessage(exitText));

    const auto client = _dependencies.clashApiFactory(resolved.port, resolved.secret);
    auto clashApi = _waitFor(
        "the clash api", [this, client, &exitText] { return _clashApiProbe(client, exitText); });
    co_await clashApi;
    if (!exitText.empty()) throw EngineFailure(exitedMessage(exitText));
    if (options.selected != kAuto) {
      auto selecting = client->select(options.selected);
      co_await selecting;
    }
    // The totals at this point become the baseline, so the first sample covers traffic from here
    // on. Failing to read them does not fail the start.
    ClashTotals base;
    try {
      auto reading = client->totals();
      base = co_await reading;
    } catch (...) {
      base = ClashTotals{};
    }
    _baseUpload = base.up;
    _baseDownload = base.down;
    // Has to be set before _startStats, because _watch and _syncTraffic do nothing without a
    // client.
    _client = client;
    _publish(TunnelState::connected, std::nullopt, _scheduler.now());
    _startStats();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }

  // Reached only after a failure: asks the helper to stop whatever the attempt started. An error
  // here is dropped so that the first failure is the one reported.
  try {
    co_await _send("stop");
  } catch (...) {
  }
  const std::string text = _message(failure);
  _publish(TunnelState::error, text);
  throw EngineError(EngineError::kStartFailed, text);
}

// Not running with an error text means sing-box has exited, which ends the wait with exitText set;
// not running without one means it is not up yet, so polling goes on. A failed pipe exchange
// throws through _waitFor and ends the start.
QCoro::Task<bool> WindowsTunnelEngine::_singBoxProbe(std::string& exitText) {
  const HelperReply status = co_await _send("status");
  if (status.running) co_return true;
  if (!status.error.empty()) exitText = status.error;
  co_return !exitText.empty();
}

QCoro::Task<bool> WindowsTunnelEngine::_clashApiProbe(std::shared_ptr<ClashApi> client,
                                                      std::string& exitText) {
  auto asking = client->isUp();
  if (co_await asking) co_return true;
  // sing-box that ended after it was seen running (it could not listen, say) never answers:
  // the helper knows. A pipe that fails here only leaves the wait to its deadline.
  try {
    const HelperReply status = co_await _send("status");
    if (!status.running && !status.error.empty()) exitText = status.error;
  } catch (...) {
  }
  co_return !exitText.empty();
}

QCoro::Task<> WindowsTunnelEngine::_waitFor(std::string what,
                                            std::function<QCoro::Task<bool>()> probe) {
  const MonoTime deadline = _scheduler.monotonicNow() + kStartWait;
  // The deadline is checked only before a probe, so one begun just in time may finish late and
  // still count. At 200 ms a pause, 10 s allow about 50 probes, fewer when the probes themselves
  // take time.
  while (_scheduler.monotonicNow() < deadline) {
    auto probing = probe();
    if (co_await probing) co_return;
    auto pause = _scheduler.sleep(kPollInterval);
    co_await pause;
  }
  throw EngineFailure("timed out waiting for " + what);
}

QCoro::Task<> WindowsTunnelEngine::_stop() {
  _dropClient();
  std::exception_ptr failure;
  try {
    auto asking = _dependencies.transport->isInstalled();
    // Without a helper there is nothing to stop, so this counts as success.
    if (!co_await asking) {
      _publish(TunnelState::disconnected);
      co_return;
    }
    const HelperReply reply = co_await _send("stop");
    if (reply.ok) {
      _publish(TunnelState::disconnected);
      co_return;
    }
    throw EngineFailure(reply.error);
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = _message(failure);
  _publish(TunnelState::error, text);
  throw EngineError(EngineError::kStopFailed, text);
}

// Only success publishes a status; a failure leaves the last one standing, although the client is
// already gone.
QCoro::Task<> WindowsTunnelEngine::_forget() {
  _dropClient();
  std::optional<std::string> failure;
  try {
    auto asking = _dependencies.transport->isInstalled();
    if (co_await asking) {
      const HelperReply reply = co_await _send("forget");
      if (!reply.ok) {
        // A helper that does not know the operation is tolerated: the log gets a warning and the
        // call still ends as disconnected.
        if (reply.error != "unknown op") throw EngineFailure(reply.error);
        _warn(kPredatesForget);
      }
    }
  } catch (...) {
    failure = _message(std::current_exception());
  }
  if (failure) throw EngineError(EngineError::kForgetFailed, *failure);
  _publish(TunnelState::disconnected);
}

QCoro::Task<> WindowsTunnelEngine::_select(std::string tag) {
  // The local pointer keeps the client alive if a tick drops _client while the request is under
  // way.
  const auto client = _client;
  if (!client) throw EngineError(EngineError::kSelectFailed, kNotRunning);
  std::optional<std::string> failure;
  try {
    auto selecting = client->select(tag);
    co_await selecting;
  } catch (...) {
    failure = _message(std::current_exception());
  }
  if (failure) throw EngineError(EngineError::kSelectFailed, *failure);
  // Changed only after the control API accepted the tag, so _applied does not name a selection
  // that failed.
  if (_applied) _applied = _applied->withSelected(tag);
}

// An exchange that fails counts as not running, which _refreshStatus and _tick then act on.
QCoro::Task<bool> WindowsTunnelEngine::_isRunning() {
  try {
    const HelperReply reply = co_await _send("status");
    co_return reply.running;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<TunnelStatusPtr> WindowsTunnelEngine::_refreshStatus() {
  auto asking = _isRunning();
  const bool running = co_await asking;
  // Read after the wait, so a change made meanwhile by a tick is taken into account. An error
  // state is left as it is whether or not sing-box runs.
  const TunnelState state = _status->state;
  if (running && state == TunnelState::disconnected) {
    // Only the status changes here: no client is created and no start time is known, so select
    // still fails with kNotRunning.
    _publish(TunnelState::connected);
  } else if (!running && (state == TunnelState::connected || state == TunnelState::connecting)) {
    _publish(TunnelState::disconnected);
  }
  // A copy: the task takes what it is given by moving from it.
  TunnelStatusPtr current = _status;
  co_return current;
}

QCoro::Task<std::optional<HelperStatus>> WindowsTunnelEngine::_helperStatus() {
  try {
    const HelperReply reply = co_await _send("status");
    co_return HelperStatus{reply.running, reply.pid, reply.build};
  } catch (...) {
    co_return std::nullopt;
  }
}

std::vector<std::string> WindowsTunnelEngine::recentLog() const {
  return {_warnLog.begin(), _warnLog.end()};
}

void WindowsTunnelEngine::dispose() {
  _stopStats();
  _statusStream.close();
  _statsStream.close();
}

void WindowsTunnelEngine::_publish(TunnelState state, std::optional<std::string> error,
                                   std::optional<WallTime> since) {
  // A new object replaces the old one, so holders of an earlier status keep it unchanged. It is
  // set before publishing so that a listener calling status() sees the same value.
  _status = std::make_shared<const TunnelStatus>(TunnelStatus{state, std::move(error), since});
  _statusStream.publish(_status);
}

// A failed deletion is only logged; it must not turn a working start into a failed one.
void WindowsTunnelEngine::_discardConfig(const std::filesystem::path& path) {
  try {
    _dependencies.deleteConfig(path);
  } catch (...) {
    _warn("user config not removed: " + _message(std::current_exception()));
  }
}

void WindowsTunnelEngine::_startStats() {
  _stopStats();
  _watch(_connection);
  _syncTraffic();
}

void WindowsTunnelEngine::_stopStats() {
  _statsTimer.cancel();
  _watchConnection.cancel();
  _watchDelay.cancel();
}

// Brings the timer in line with the present client and listeners. Repeated calls are harmless: a
// timer already running is kept, so its period is not restarted.
void WindowsTunnelEngine::_syncTraffic() {
  if (!_client || _statsStream.listenerCount() == 0) {
    _statsTimer.cancel();
    return;
  }
  if (_statsTimer.active()) return;
  const std::uint64_t connection = _connection;
  _statsTimer = _scheduler.periodic(kTrafficInterval, [this, connection] { _tick(connection); });
}

void WindowsTunnelEngine::_watch(std::uint64_t connection) {
  // A delayed call may arrive after its connection has ended or been replaced.
  if (!_client || connection != _connection) return;
  _watchSince = _scheduler.monotonicNow();
  _watchConnection = _client->watch([this, connection] { _watchEnded(connection); });
}

QCoro::Task<> WindowsTunnelEngine::_watchEnded(std::uint64_t connection) {
  _watchConnection.cancel();
  auto looking = _tick(connection);
  co_await looking;
  // The tick may have found sing-box gone and dropped the client, or another operation may have
  // replaced it during the wait.
  if (!_client || connection != _connection) co_return;
  // A watch begun at 5.0 s whose look is done at 5.3 s is renewed after 0.7 s; one that lasted 3 s
  // is renewed at once. This keeps a connection that closes immediately from causing a tight loop.
  const Duration wait = _watchSince + kTrafficInterval - _scheduler.monotonicNow();
  if (wait <= Duration::zero()) {
    _watch(connection);
  } else {
    _watchDelay = _scheduler.singleShot(wait, [this, connection] { _watch(connection); });
  }
}

void WindowsTunnelEngine::_dropClient() {
  _stopStats();
  _client.reset();
  // Makes every tick and watch callback of the old connection stale, including those suspended in
  // a co_await that cancelling a timer cannot reach.
  ++_connection;
}

QCoro::Task<> WindowsTunnelEngine::_tick(std::uint64_t connection) {
  const auto client = _client;
  if (!client || connection != _connection) co_return;
  std::optional<ClashTotals> totals;
  try {
    auto reading = client->totals();
    totals = co_await reading;
  } catch (...) {
    totals.reset();
  }
  // Checked again after each wait, since a stop or a new start may have run meanwhile and this
  // result would belong to the old connection.
  if (connection != _connection) co_return;
  if (!totals) {
    // Unreadable totals alone do not prove the tunnel dead, so the helper decides: while sing-box
    // runs, this sample is just skipped and the baseline stays.
    auto asking = _isRunning();
    const bool running = co_await asking;
    if (running || connection != _connection) co_return;
    _dropClient();
    _publish(TunnelState::error, kStopped);
    co_return;
  }
  const TunnelStats sample =
      TunnelStats::between(_baseUpload, _baseDownload, totals->up, totals->down);
  // The new totals become the next baseline, so consecutive samples do not count the same bytes
  // twice.
  _baseUpload = totals->up;
  _baseDownload = totals->down;
  _statsStream.publish(sample);
}

void WindowsTunnelEngine::_warn(const std::string& message) {
  // The oldest entry leaves before a new one is added, which holds the log at kWarnLogLimit
  // entries.
  if (_warnLog.size() >= kWarnLogLimit) _warnLog.pop_front();
  _warnLog.push_back(toIsoUtc(_scheduler.now()) + " WARN " + message);
}

const std::string& WindowsTunnelEngine::_secret() {
  // Generated once and kept for the engine's lifetime, so later starts that need a secret reuse
  // it.
  if (!_generatedSecret) _generatedSecret = randomClashSecret();
  return *_generatedSecret;
}

}  // namespace qox::core
