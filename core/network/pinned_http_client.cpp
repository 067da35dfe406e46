/*
 * Provides HTTP clients that trust only the roots they are given. A constructor just stores a
 * function that yields the roots; the first get, manager or tlsConfiguration call goes through
 * _made, which runs it, builds the TLS configuration and keeps the manager. The
 * httpClientTrustingOnly overloads differ only in where the roots come from.
 */
#include "core/network/pinned_http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>

#include "core/network/pinned_network_access_manager.h"
#include "core/network/root_bundle.h"

namespace qox::core {

namespace {

QSslConfiguration trustingOnly(const QList<QSslCertificate>& roots) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Replacing the CA list also turns off Qt's loading of the system roots on demand.
  tls.setCaCertificates(roots);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // Zero means no limit in Qt: the whole chain is checked.
  tls.setPeerVerifyDepth(0);
  return tls;
}

}  // namespace

PinnedHttpClient::PinnedHttpClient(const QList<QSslCertificate>& trustedRoots)
    : _roots([trustedRoots] { return trustedRoots; }) {}

PinnedHttpClient::PinnedHttpClient(std::function<QList<QSslCertificate>()> trustedRoots)
    : _roots(std::move(trustedRoots)) {}

// Defined here because the unique_ptr needs the complete manager type to delete it.
PinnedHttpClient::~PinnedHttpClient() = default;

PinnedNetworkAccessManager& PinnedHttpClient::_made() const {
  if (!_manager) {
    _manager = std::make_unique<PinnedNetworkAccessManager>(trustingOnly(_roots()));
    // Frees what the function captured, such as a copied root list; it is not needed once the
    // manager exists. Had it thrown, both members would be unchanged and the next use would try
    // again.
    _roots = nullptr;
  }
  return *_manager;
}

QNetworkReply* PinnedHttpClient::get(const QUrl& url, const HttpHeaders& headers) {
  QNetworkRequest request(url);
  // setRawHeader replaces an earlier value, so of two entries with the same name the last one
  // counts.
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  return _made().get(request);
}

QNetworkAccessManager& PinnedHttpClient::manager() { return _made(); }

const QSslConfiguration& PinnedHttpClient::tlsConfiguration() const {
  return _made().tlsConfiguration();
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly() {
  return std::make_unique<PinnedHttpClient>([] { return builtInRootCertificates(); });
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QList<QSslCertificate>& roots) {
  return std::make_unique<PinnedHttpClient>(roots);
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QByteArray& pemBundle) {
  return httpClientTrustingOnly(QSslCertificate::fromData(pemBundle, QSsl::Pem));
}

}  // namespace qox::core
