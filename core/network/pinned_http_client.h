#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace qox::core {

class PinnedNetworkAccessManager;

// Request header fields, sent in this order.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// An HTTP client whose TLS trust is exactly a given set of root certificates: the system's
// trust store is never consulted, chains are validated in full with host-name checks, and no
// certificate error is ever ignored. Redirects are not followed: a 3xx answer comes back to
// the caller as it is. Each client owns its own network access manager, made (with the TLS
// configuration, which loads the TLS backend) when the client is first used; lives on the
// thread that uses it.
class PinnedHttpClient {
 public:
  explicit PinnedHttpClient(const QList<QSslCertificate>& trustedRoots);
  // The roots are asked for when the client is first used.
  explicit PinnedHttpClient(std::function<QList<QSslCertificate>()> trustedRoots);
  ~PinnedHttpClient();
  PinnedHttpClient(const PinnedHttpClient&) = delete;
  PinnedHttpClient& operator=(const PinnedHttpClient&) = delete;

  // Starts a GET with the headers. The reply is the caller's to delete (deleteLater) once it
  // has finished or been aborted (QNetworkReply::abort); replies still alive when the client
  // goes are aborted and deleted with it.
  QNetworkReply* get(const QUrl& url, const HttpHeaders& headers = {});

  // The manager behind the client, for other methods. Every request it sends, however made,
  // carries this client's TLS configuration and has automatic redirects off.
  QNetworkAccessManager& manager();

  const QSslConfiguration& tlsConfiguration() const;

 private:
  PinnedNetworkAccessManager& _made() const;

  mutable std::function<QList<QSslCertificate>()> _roots;
  mutable std::unique_ptr<PinnedNetworkAccessManager> _manager;
};

// A client trusting only the roots built into the app (read when it is first used).
std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly();
// A client trusting only the given roots (for a local test stack).
std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QList<QSslCertificate>& roots);
// The same with the roots as PEM text; text outside the certificate blocks is ignored.
std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QByteArray& pemBundle);

}  // namespace qox::core
