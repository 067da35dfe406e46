#pragma once

#include <QNetworkAccessManager>
#include <QSslConfiguration>

namespace qox::core {

// A network access manager that sends every request it makes, however it was built, with one
// fixed TLS configuration and with automatic redirects off. A manager keeps one connection per
// host set up by its first request's TLS configuration, so a manager with its own trust must
// never be shared with code that trusts differently: make one per trust.
class PinnedNetworkAccessManager final : public QNetworkAccessManager {
  Q_OBJECT

 public:
  explicit PinnedNetworkAccessManager(QSslConfiguration tls, QObject* parent = nullptr);

  const QSslConfiguration& tlsConfiguration() const { return _tls; }

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;

 private:
  QSslConfiguration _tls;
};

}  // namespace qox::core
