#pragma once

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include <chrono>

namespace qox::core {

// A network access manager that sends every request it makes, however it was built, with one
// fixed TLS configuration and with automatic redirects off. A manager keeps one connection per
// host set up by its first request's TLS configuration, so a manager with its own trust must
// never be shared with code that trusts differently: make one per trust. A connection left idle
// is closed after the idle limit (unless a request asks for another): the app's requests come
// in bursts (a start, a connect), and a connection kept open for Qt's two minutes holds its TLS
// state and buffers, some 100 KB, all that time.
class PinnedNetworkAccessManager final : public QNetworkAccessManager {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kIdleConnectionLimit{5};

  explicit PinnedNetworkAccessManager(
      QSslConfiguration tls, QObject* parent = nullptr,
      std::chrono::seconds idleConnectionLimit = kIdleConnectionLimit);

  const QSslConfiguration& tlsConfiguration() const { return _tls; }

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;

 private:
  QSslConfiguration _tls;
  std::chrono::seconds _idleConnectionLimit;
};

}  // namespace qox::core
