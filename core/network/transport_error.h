#pragma once

#include <QNetworkReply>
#include <QString>
#include <QVariant>

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A request that got no usable HTTP answer: connection, TLS or protocol failure. Its text is
// made from the kind of failure and the host alone, never from the URL or the HTTP layer's
// own message, since a URL may carry a secret in its path. Text form "ClientException: ...".
class TransportError : public DomainError {
 public:
  TransportError(QNetworkReply::NetworkError code, const QString& host);

  QNetworkReply::NetworkError code() const noexcept { return _code; }

  // Whether a reply's error is a failure of the transport rather than an HTTP status.
  static bool isTransportFailure(QNetworkReply::NetworkError code);
  // Whether a reply carries the server's answer: it has a status (the reply's
  // HttpStatusCodeAttribute), and any error Qt reports is the one it derives from that status (a
  // 400's ProtocolInvalidOperationError, a 401's AuthenticationRequiredError, a 407's
  // ProxyAuthenticationRequiredError), not a connection that broke on the way.
  static bool isHttpAnswer(const QVariant& status, QNetworkReply::NetworkError error);
  // The short text of a failure kind: "TLS handshake failed".
  static std::string describe(QNetworkReply::NetworkError code);

 private:
  QNetworkReply::NetworkError _code;
};

}  // namespace qox::core
