#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/engine/applied_profile.h"
#include "core/engine/tunnel_stats.h"
#include "core/engine/tunnel_status.h"
#include "core/profile/built_profile.h"
#include "core/runtime/event_stream.h"

namespace qox::core {

// Options of a start: the outbound tag to choose in the configuration's main selector; "auto"
// keeps the selector's own default.
struct EngineOptions {
  std::string selected = "auto";
};

// What the helper reports about itself, for diagnostics.
struct HelperStatus {
  bool running = false;
  std::int64_t pid = 0;  // 0 when the helper gave none
  std::string build;     // empty when the helper gave none

  bool operator==(const HelperStatus&) const = default;
};

// The one interface through which the app drives the VPN engine. What callers rely on:
// - start, stop, select, refreshStatus, forget and helperStatus run one at a time in call
//   order; a failed operation does not hold up the next;
// - start publishes connecting, then connected (with since) before it completes or error
//   before it fails with EngineError (only the error when the helper is missing), with one and
//   the same text; stop ends with disconnected published or fails after publishing error;
//   forget ends with disconnected published or fails without publishing;
// - status() is updated before listeners hear of a status; statusStream() delivers the
//   statuses published after subscribing, in order, after the publishing step returned;
// - applied() is absent until the first start gets past connecting, then keeps the last
//   started configuration (select changes only its tag);
// - refreshStatus publishes only when the helper's answer contradicts the current state;
//   select, helperStatus and recentLog never publish;
// - dispose() stops the traffic samples and closes both streams; it does not stop the tunnel.
class TunnelEngine {
 public:
  virtual ~TunnelEngine();

  virtual QCoro::Task<> start(nlohmann::ordered_json configuration, EngineOptions options) = 0;
  // The same from a built configuration, whose text goes to the helper as it is (the Russian
  // list spliced in, never copied into an object). By default the whole object goes to the
  // start above.
  virtual QCoro::Task<> start(BuiltProfile configuration, EngineOptions options);
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> select(std::string tag) = 0;
  virtual QCoro::Task<TunnelStatusPtr> refreshStatus() = 0;
  virtual QCoro::Task<> forget() = 0;
  virtual QCoro::Task<std::optional<HelperStatus>> helperStatus() = 0;
  // The engine's own warning lines, a copy; does not wait for running operations.
  virtual std::vector<std::string> recentLog() const = 0;
  virtual void dispose() = 0;

  virtual TunnelStatusPtr status() const = 0;
  virtual EventStream<TunnelStatusPtr>& statusStream() = 0;
  virtual EventStream<TunnelStats>& statsStream() = 0;
  virtual std::optional<AppliedProfile> applied() const = 0;
};

}  // namespace qox::core
