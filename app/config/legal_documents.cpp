/*
 * Builds the site's legal page addresses from the configured host and rewrites a given address to
 * the reader's language, provided it points at that same host.
 */
#include "app/config/legal_documents.h"

#include "qox/build_settings.h"

namespace qox::app {

namespace {

QString documentPath(const QString& name) { return QLatin1Char('/') + name + QLatin1Char('/'); }

std::optional<QUrl> sitePage(const QString& path) {
  QUrl url = siteUrl();
  url.setPath(path);
  // Checked after the path is set, so one test covers both the host and the path.
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace

QUrl siteUrl() {
  return QUrl(QStringLiteral("https://") + QString::fromUtf8(build::kSiteHost) + QLatin1Char('/'));
}

std::optional<QUrl> privacyUrl() { return sitePage(QStringLiteral("/privacy/")); }

std::optional<QUrl> termsUrl() { return sitePage(QStringLiteral("/terms/")); }

QUrl legalDocumentUrl(const std::optional<QUrl>& given, const QString& name,
                      const QString& language) {
  QUrl url = given.value_or(sitePage(documentPath(name)).value_or(QUrl()));
  if (url.host().compare(siteUrl().host(), Qt::CaseInsensitive) != 0) return url;
  const bool english = language.startsWith(QLatin1String("en"));
  // For "terms", "en-GB" gives "/en/terms/" and "de" gives "/terms/"; a language prefix already in
  // the given path is replaced, not doubled.
  url.setPath(english ? QStringLiteral("/en") + documentPath(name) : documentPath(name));
  return url;
}

}  // namespace qox::app
