#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/tunnel_engine.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "windows_engine/clash_api.h"
#include "windows_engine/helper_transport.h"

namespace qox::core {

// The desktop engine: hands the configuration to the privileged helper, which checks it and
// runs sing-box, and watches the running engine through its local control API. Reports
// connected only once sing-box runs and its control API answers, notices a tunnel that died by
// itself, and runs every helper operation strictly one after the other. While connected it
// keeps a connection to the control API open and looks whether sing-box still runs when that
// connection ends (as it does when sing-box ends); traffic samples are read once a second only
// while the stats stream has a listener, so an idle tunnel wakes nothing. All of it runs on the
// scheduler's thread but the pipe exchanges (in the transport) and, at a start, the making of
// the configuration's text, its digest and the configuration writer, which run on workers: a
// writer must not touch the UI thread's objects.
class WindowsTunnelEngine final : public TunnelEngine {
 public:
  using ClashApiFactory =
      std::function<std::shared_ptr<ClashApi>(int port, const std::string& secret)>;
  using ConfigWriter = std::function<std::filesystem::path(std::string_view text)>;
  using ConfigDeleter = std::function<void(const std::filesystem::path& path)>;
  // The port the control API gets for a configuration on the default listener, given the
  // default port; unset keeps the default.
  using ControlPortChooser = std::function<int(int preferred)>;

  struct Dependencies {
    std::shared_ptr<HelperTransport> transport;
    ClashApiFactory clashApiFactory;
    ConfigWriter writeConfig;
    ConfigDeleter deleteConfig;
    ControlPortChooser chooseControlPort = {};
  };

  static constexpr Duration kStartWait = std::chrono::seconds(10);
  static constexpr Duration kPollInterval = std::chrono::milliseconds(200);
  // The traffic samples' period, and the shortest time between two looks at a control API
  // whose watch connections keep ending.
  static constexpr Duration kTrafficInterval = std::chrono::seconds(1);
  static constexpr std::size_t kWarnLogLimit = 200;
  static constexpr const char* kNotInstalled = "the QOX helper is not installed";
  static constexpr const char* kNotRunning = "the tunnel is not running";
  static constexpr const char* kStopped = "the tunnel stopped";
  // How the failure of a start whose sing-box ended by itself begins.
  static constexpr const char* kExitedPrefix = "sing-box exited (";
  // Where the installed helper writes sing-box's output.
#ifdef _WIN32
  static constexpr const char* kSingBoxLog = R"(C:\ProgramData\QOX\logs\sing-box.log)";
#else
  static constexpr const char* kSingBoxLog = "/var/lib/qox/logs/sing-box.log";
#endif

  // The installed helper's pipe, HTTP control-API clients and the per-user configuration file.
  explicit WindowsTunnelEngine(Scheduler& scheduler);
  WindowsTunnelEngine(Scheduler& scheduler, Dependencies dependencies);
  ~WindowsTunnelEngine() override;

  // A configuration whose control API is on the default listener (the builder's, or the block
  // the engine adds) moves to a free port when another program holds that one; the applied
  // profile then names the port every client of this run uses.
  // The built configuration's text goes to the helper as it is.
  QCoro::Task<> start(BuiltProfile configuration, EngineOptions options) override;
  // The configuration's compact text goes to the helper.
  QCoro::Task<> start(nlohmann::ordered_json configuration, EngineOptions options) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> select(std::string tag) override;
  QCoro::Task<TunnelStatusPtr> refreshStatus() override;
  QCoro::Task<> forget() override;
  QCoro::Task<std::optional<HelperStatus>> helperStatus() override;
  std::vector<std::string> recentLog() const override;
  void dispose() override;

  TunnelStatusPtr status() const override { return _status; }
  EventStream<TunnelStatusPtr>& statusStream() override { return _statusStream; }
  EventStream<TunnelStats>& statsStream() override { return _statsStream; }
  std::optional<AppliedProfile> applied() const override { return _applied; }

 private:
  // Runs the body after every operation queued before it has ended; a failure does not hold
  // up the next one.
  template <typename T>
  QCoro::Task<T> _serial(std::function<QCoro::Task<T>()> body);

  QCoro::Task<> _start(BuiltProfile configuration, EngineOptions options);
  QCoro::Task<HelperReply> _send(const char* op);
  QCoro::Task<> _stop();
  QCoro::Task<> _forget();
  QCoro::Task<> _select(std::string tag);
  QCoro::Task<TunnelStatusPtr> _refreshStatus();
  QCoro::Task<std::optional<HelperStatus>> _helperStatus();

  void _publish(TunnelState state, std::optional<std::string> error = std::nullopt,
                std::optional<WallTime> since = std::nullopt);
  // Polls every 200 ms for up to 10 s; fails with "timed out waiting for " + what.
  QCoro::Task<> _waitFor(std::string what, std::function<QCoro::Task<bool>()> probe);
  QCoro::Task<bool> _singBoxProbe(std::string& exitText);
  // Satisfied when the control API answers, or when the helper reports that sing-box has
  // exited (its text remembered): a start that cannot work ends as soon as that shows.
  QCoro::Task<bool> _clashApiProbe(std::shared_ptr<ClashApi> client, std::string& exitText);
  QCoro::Task<bool> _isRunning();
  void _discardConfig(const std::filesystem::path& path);
  // The connection's watch, and its traffic ticks while the stats stream has a listener.
  void _startStats();
  void _stopStats();
  void _syncTraffic();
  // Opens the watch connection of the current connection's control API.
  void _watch(std::uint64_t connection);
  // The watch connection ended: looks as a tick does, then watches again while sing-box runs,
  // no sooner than kTrafficInterval after the last watch began.
  QCoro::Task<> _watchEnded(std::uint64_t connection);
  // Ends the current connection's traffic tick and client; ticks already under way for it
  // publish nothing any more.
  void _dropClient();
  QCoro::Task<> _tick(std::uint64_t connection);
  void _warn(const std::string& message);
  const std::string& _secret();

  Scheduler& _scheduler;
  Dependencies _dependencies;
  EventStream<TunnelStatusPtr> _statusStream;
  EventStream<TunnelStats> _statsStream;
  std::optional<std::string> _generatedSecret;
  TunnelStatusPtr _status;
  std::optional<AppliedProfile> _applied;
  std::shared_ptr<ClashApi> _client;
  Timer _statsTimer;
  Subscription _watchConnection;
  Timer _watchDelay;
  MonoTime _watchSince{};
  std::int64_t _baseUpload = 0;
  std::int64_t _baseDownload = 0;
  // Counts connections: a tick acts only for the connection it was started for.
  std::uint64_t _connection = 0;
  std::shared_ptr<OneShot<Done>> _tail;
  std::deque<std::string> _warnLog;
};

}  // namespace qox::core
