#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/probe/control_api_answer.h"
#include "core/probe/control_api_port.h"
#include "core/runtime/time.h"

class QNetworkAccessManager;

namespace qox::core {

class Scheduler;

// A client of sing-box's local control API on 127.0.0.1:<port>, sending the bearer secret with
// every request; the port is read for each request. Requests never go through a proxy. Lives on
// the thread that made it.
class ControlApiClient {
 public:
  ControlApiClient(Scheduler& scheduler, ControlApiPort port, std::string secret);
  ~ControlApiClient();
  ControlApiClient(const ControlApiClient&) = delete;
  ControlApiClient& operator=(const ControlApiClient&) = delete;

  // One request to the path (already percent-encoded, see proxyPath) with the query. A body is
  // sent as compact JSON. Throws TimeoutError when the whole exchange takes longer than the
  // limit (the request is aborted), TransportError when no HTTP answer came.
  QCoro::Task<ControlApiAnswer> call(QByteArray method, QString path, QUrlQuery query,
                                     std::optional<nlohmann::ordered_json> body, Duration limit);

  // Aborts the requests still running; later calls fail.
  void close();

  // "/proxies/" and the tag percent-encoded as one path segment, then the suffix ("/delay").
  static QString proxyPath(const std::string& tag, const QString& suffix = {});

 private:
  QNetworkAccessManager& leastBusy();

  Scheduler& _scheduler;
  ControlApiPort _port;
  QByteArray _authorization;
  // A manager opens at most six connections to one host; two carry the eight delay tests an
  // inspection runs at once, with room for the requests of other probes.
  std::array<std::unique_ptr<QNetworkAccessManager>, 2> _managers;
  std::shared_ptr<std::array<int, 2>> _outstanding = std::make_shared<std::array<int, 2>>();
  bool _closed = false;
};

}  // namespace qox::core
