#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qox::app {

// The service's public web site: "https://" + the build setting QOX_SITE_HOST + "/".
QUrl siteUrl();

// The privacy page ("/privacy/") and the terms page ("/terms/") on the site; nothing when the
// address does not parse.
std::optional<QUrl> privacyUrl();
std::optional<QUrl> termsUrl();

// The address of the legal document name ("terms" or "privacy") in the reader's language.
// Without a given address it starts from the site's page "/" + name + "/". An address on another
// host comes back unchanged; on the site its path (only) becomes "/en/" + name + "/" when
// language starts with "en" (so "en-GB" as well), else "/" + name + "/".
QUrl legalDocumentUrl(const std::optional<QUrl>& given, const QString& name,
                      const QString& language);

}  // namespace qox::app
