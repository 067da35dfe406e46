#include "core/network/pinned_network_access_manager.h"

#include <QNetworkRequest>

namespace qox::core {

PinnedNetworkAccessManager::PinnedNetworkAccessManager(QSslConfiguration tls, QObject* parent)
    : QNetworkAccessManager(parent), _tls(std::move(tls)) {
  setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QNetworkReply* PinnedNetworkAccessManager::createRequest(Operation op,
                                                         const QNetworkRequest& request,
                                                         QIODevice* outgoingData) {
  QNetworkRequest pinned(request);
  pinned.setSslConfiguration(_tls);
  pinned.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
  return QNetworkAccessManager::createRequest(op, pinned, outgoingData);
}

}  // namespace qox::core
