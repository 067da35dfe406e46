/*
 * Puts one TLS configuration and manual redirects on each request. The work is in createRequest,
 * the hook through which QNetworkAccessManager passes its get, post and other calls, so callers
 * cannot bypass it by preparing a request differently.
 */
#include "core/network/pinned_network_access_manager.h"

#include <QNetworkRequest>

namespace qox::core {

PinnedNetworkAccessManager::PinnedNetworkAccessManager(QSslConfiguration tls, QObject* parent,
                                                       std::chrono::seconds idleConnectionLimit)
    : QNetworkAccessManager(parent),
      _tls(std::move(tls)),
      _idleConnectionLimit(idleConnectionLimit) {
  // Only the manager's default; a request's own redirect attribute would take precedence, so
  // createRequest sets that as well.
  setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QNetworkReply* PinnedNetworkAccessManager::createRequest(Operation op,
                                                         const QNetworkRequest& request,
                                                         QIODevice* outgoingData) {
  QNetworkRequest pinned(request);
  pinned.setSslConfiguration(_tls);
  pinned.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
  // An expiry the request already carries is kept, unlike its TLS and redirect settings, which are
  // overwritten.
  if (!pinned.attribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute).isValid()) {
    pinned.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                        static_cast<int>(_idleConnectionLimit.count()));
  }
  return QNetworkAccessManager::createRequest(op, pinned, outgoingData);
}

}  // namespace qox::core
