#pragma once

#include <QByteArray>
#include <QNetworkReply>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/scheduler.h"
#include "windows_engine/clash_api.h"

class QNetworkAccessManager;

namespace qox::core {

// The control-API client over HTTP to 127.0.0.1:<port>, with the bearer secret. Every step of
// a call (opening the connection, the answer's head, its body) is bounded by 3 s on the
// scheduler's clock. Owns its own network access manager; lives on the thread that made it.
// Keep the object alive while one of its calls runs.
class HttpClashApi final : public ClashApi {
 public:
  static constexpr Duration kStepTimeout = std::chrono::seconds(3);

  HttpClashApi(int port, std::string secret, Scheduler& scheduler);
  ~HttpClashApi() override;
  HttpClashApi(const HttpClashApi&) = delete;
  HttpClashApi& operator=(const HttpClashApi&) = delete;

  // GET /version answered 200.
  QCoro::Task<bool> isUp() override;
  // GET /connections: "downloadTotal" and "uploadTotal", 0 for one that is not an integer.
  QCoro::Task<ClashTotals> totals() override;
  // PUT /proxies/qox {"name": tag}; 200 or 204 is success.
  QCoro::Task<> select(std::string tag) override;
  // A TCP connection to 127.0.0.1:<port> on which nothing is sent: sing-box's server waits for
  // a request on it without a time limit, and the system ends it when the process ends.
  Subscription watch(std::function<void()> ended) override;

  int port() const { return _port; }

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };

  // One request's answer, or the transport failure that left it without one. A step that
  // runs out of time still throws: only a failure the control API's state explains (it is not
  // listening yet, say) comes back as a value, so the start's polls throw nothing.
  struct Exchange {
    std::optional<Answer> answer;
    QNetworkReply::NetworkError failure = QNetworkReply::NoError;
  };

  QCoro::Task<Exchange> _exchange(QByteArray method, std::string path,
                                  std::optional<nlohmann::ordered_json> body = std::nullopt);
  // The same, with a transport failure thrown as TransportError.
  QCoro::Task<Answer> _call(QByteArray method, std::string path,
                            std::optional<nlohmann::ordered_json> body = std::nullopt);

  int _port;
  std::string _secret;
  Scheduler& _scheduler;
  std::unique_ptr<QNetworkAccessManager> _client;
};

}  // namespace qox::core
