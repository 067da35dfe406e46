/*
 * Issues the GETs of release downloads and can cancel them together. Both constructors end with
 * one fixed TLS configuration and a private network access manager. get() puts that configuration
 * on each request, and abort() finds the running replies as children of the manager, so no
 * separate list of them is kept. Once abort() has run, the client cannot be used again.
 */
#include "core/update/release_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/network/root_bundle.h"
#include "qox/build_settings.h"

namespace qox::core {
namespace {

// The platform's trust; a build against the local service stack adds the stack's root, which
// the release host there chains to.
QSslConfiguration platformTrust() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (build::kLocalStackBuild) {
    QList<QSslCertificate> roots = tls.caCertificates();
    // Appended to the default roots, not put in their place, so servers under public roots still
    // verify in such a build.
    roots.append(builtInRootCertificates());
    tls.setCaCertificates(roots);
  }
  return tls;
}

}  // namespace

ReleaseHttpClient::ReleaseHttpClient(Scheduler& scheduler)
    : ReleaseHttpClient(scheduler, platformTrust()) {}

ReleaseHttpClient::ReleaseHttpClient(Scheduler& scheduler, QSslConfiguration tls,
                                     Duration idleLimit)
    : _scheduler(scheduler),
      _tls(std::move(tls)),
      _idleLimit(idleLimit),
      _manager(std::make_unique<QNetworkAccessManager>()) {}

// Members are destroyed after this body, so abort() still finds _manager alive.
ReleaseHttpClient::~ReleaseHttpClient() { abort(); }

QNetworkReply* ReleaseHttpClient::get(const QUrl& url) {
  if (_aborted) return nullptr;
  QNetworkRequest request(url);
  request.setSslConfiguration(_tls);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  return _manager->get(request);
}

void ReleaseHttpClient::abort() {
  // Set before the replies are aborted: QNetworkReply::abort() emits finished() at once, and a
  // handler that calls get() from there must already receive null.
  _aborted = true;
  for (QNetworkReply* reply : _manager->findChildren<QNetworkReply*>()) {
    if (!reply->isFinished()) reply->abort();
  }
}

}  // namespace qox::core
