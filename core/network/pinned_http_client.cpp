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
  tls.setPeerVerifyDepth(0);
  return tls;
}

}  // namespace

PinnedHttpClient::PinnedHttpClient(const QList<QSslCertificate>& trustedRoots)
    : _manager(std::make_unique<PinnedNetworkAccessManager>(trustingOnly(trustedRoots))) {}

PinnedHttpClient::~PinnedHttpClient() = default;

QNetworkReply* PinnedHttpClient::get(const QUrl& url, const HttpHeaders& headers) {
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  return _manager->get(request);
}

QNetworkAccessManager& PinnedHttpClient::manager() { return *_manager; }

const QSslConfiguration& PinnedHttpClient::tlsConfiguration() const {
  return _manager->tlsConfiguration();
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly() {
  return httpClientTrustingOnly(builtInRootCertificates());
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QList<QSslCertificate>& roots) {
  return std::make_unique<PinnedHttpClient>(roots);
}

std::unique_ptr<PinnedHttpClient> httpClientTrustingOnly(const QByteArray& pemBundle) {
  return httpClientTrustingOnly(QSslCertificate::fromData(pemBundle, QSsl::Pem));
}

}  // namespace qox::core
