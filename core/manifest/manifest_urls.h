#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace qox::core {

// A subscription is addressed by its manifest URL: a catalog base followed directly by the
// access key, or the complete URL an import link carries. These functions keep no state.

// The built-in catalog bases, primary first, each an https origin followed by "/app/".
const QList<QUrl>& manifestBases();

// 8 to 64 characters of A-Z, a-z, 0-9, "_" and "-", the whole text.
bool isAccessKey(QStringView text);

// What the user pasted or typed, trimmed: an access key gives one manifest URL per built-in
// base, in their order; an import link gives its manifest URL; anything else (a pasted https
// manifest URL too) gives none.
QList<QUrl> manifestUrlsForKey(const QString& input);

// The manifest URL of an import link: scheme "qox", host "import", the query parameter
// "manifest" form-decoded ("+" reads as a blank) holding an https URL. A link that is not such,
// or whose query does not decode, gives none.
std::optional<QUrl> parseImportDeepLink(const QString& uri);

// The mirrors of a manifest URL: when it is the first of the bases, in list order, followed by
// an access key, the same key under every other base, in list order (entries equal to the
// matched base are left out). Otherwise none.
QList<QUrl> alternateManifestUrls(const QUrl& url, const QList<QUrl>& bases);

// The one scheme a catalog, report or redirect URL may have: https.
bool isAllowedManifestScheme(const QUrl& uri);

}  // namespace qox::core
