#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace qox::app {

// The path segments of a URL, percent-encoded: the path without its leading "/" split at every
// "/" (so "/app/KEY/" ends in an empty segment); none for an empty path.
QStringList urlPathSegments(const QUrl& url);

// The report URL beside a manifest URL whose last two path segments are "app" and a non-empty
// key: the same scheme and host, the port only when the manifest URL states one, and the path
// of the segments before "app", then "app", "diag" and the key. Query, fragment and user
// information are dropped. None for any other URL.
std::optional<QUrl> diagUrlFor(const QUrl& manifestUrl);

// The report URL's status poll: "/status" after its path, the query requestId=ID.
QUrl diagStatusUrl(const QUrl& reportUrl, const QString& requestId);

}  // namespace qox::app
