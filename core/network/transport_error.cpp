/*
 * Sorts Qt's network error codes into transport failures and server answers and gives them fixed
 * texts. isTransportFailure sees only the code, while isHttpAnswer also needs the reply's status.
 * The two overlap: codes 105 (proxy authentication) and 302 (invalid operation) are transport
 * failures by number, yet with a status they count as answers.
 */
#include "core/network/transport_error.h"

namespace qox::core {

// describe is static, so it can be called here before the base class is constructed.
TransportError::TransportError(QNetworkReply::NetworkError code, const QString& host)
    : DomainError("ClientException", describe(code) + " (" + host.toStdString() + ")"),
      _code(code) {}

bool TransportError::isTransportFailure(QNetworkReply::NetworkError code) {
  // NoError is 0 and so outside both ranges. A failed TLS handshake, 6, is inside; a 404's
  // ContentNotFoundError, 203, is not.
  const int n = static_cast<int>(code);
  // 1-199: network and proxy layer; 301-399: protocol. HTTP statuses are 201-299 and 401-499.
  return (n >= 1 && n <= 199) || (n >= 301 && n <= 399);
}

bool TransportError::isHttpAnswer(const QVariant& status, QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  // Without a status no response head arrived, whatever the error says.
  if (!status.isValid()) return false;
  const int n = static_cast<int>(error);
  // A status alone is not enough: a 200 whose connection closes during the body has
  // RemoteHostClosedError, 2, and is no answer.
  return error == E::NoError || (n >= 201 && n <= 299) || (n >= 401 && n <= 499) ||
         error == E::ProtocolInvalidOperationError || error == E::ProxyAuthenticationRequiredError;
}

std::string TransportError::describe(QNetworkReply::NetworkError code) {
  using E = QNetworkReply::NetworkError;
  switch (code) {
    case E::ConnectionRefusedError:
      return "connection refused";
    case E::RemoteHostClosedError:
      return "connection closed by the server";
    case E::HostNotFoundError:
      return "host not found";
    case E::TimeoutError:
      return "connection timed out";
    case E::OperationCanceledError:
      return "request cancelled";
    case E::SslHandshakeFailedError:
      return "TLS handshake failed";
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
      return "network unavailable";
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
      return "redirect refused";
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
      return "proxy failure";
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
      return "HTTP protocol failure";
    // Also takes the codes that stand for HTTP statuses, such as 203, and values a newer Qt may
    // add.
    default:
      return "network failure";
  }
}

}  // namespace qox::core
