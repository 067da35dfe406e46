/*
 * Derives the report address from a manifest address by working on its path segments, and the
 * status address from the report address. Paths stay percent-encoded from reading to writing, so
 * an escaped slash inside a key is not taken for a separator.
 */
#include "app/report/diag_url.h"

#include <QUrlQuery>

namespace qox::app {

QStringList urlPathSegments(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) return {};
  if (path.startsWith(u'/')) path.remove(0, 1);
  return path.split(u'/');
}

std::optional<QUrl> diagUrlFor(const QUrl& manifestUrl) {
  if (!manifestUrl.isValid()) return std::nullopt;
  QStringList segments = urlPathSegments(manifestUrl);
  const qsizetype n = segments.size();
  // For "/x/app/KEY" the segments are x, app, KEY and n is 3, so the insertion at index 2 gives
  // "/x/app/diag/KEY". A trailing slash leaves an empty last segment and ends here.
  if (n < 2 || segments[n - 1].isEmpty() || segments[n - 2] != QLatin1String("app")) {
    return std::nullopt;
  }
  segments.insert(n - 1, QStringLiteral("diag"));
  QUrl report;
  report.setScheme(manifestUrl.scheme());
  report.setHost(manifestUrl.host(QUrl::FullyEncoded), QUrl::StrictMode);
  if (manifestUrl.port() >= 0) report.setPort(manifestUrl.port());
  report.setPath(u'/' + segments.join(u'/'), QUrl::StrictMode);
  if (!report.isValid()) return std::nullopt;
  return report;
}

QUrl diagStatusUrl(const QUrl& reportUrl, const QString& requestId) {
  QUrl status = reportUrl;
  status.setPath(reportUrl.path(QUrl::FullyEncoded) + QStringLiteral("/status"), QUrl::StrictMode);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("requestId"), requestId);
  status.setQuery(query);
  return status;
}

}  // namespace qox::app
