/*
 * Checks the addresses of the privacy and terms pages and how legalDocumentUrl() adapts them to a
 * language. Expected URLs are built from siteUrl() by onSite(), so the table does not spell out
 * the site's host. A site address gets its path rebuilt from document name and language; one on
 * another host comes back as given.
 */
#include <gtest/gtest.h>

#include "app/config/legal_documents.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

// An address on the site with the given path and the rest of the URL after it.
QUrl onSite(const QString& pathAndRest) {
  QUrl url = siteUrl();
  // Joined as text before parsing, so "/terms/?a=1" becomes path /terms/ and query a=1 rather than
  // a path with an encoded question mark.
  return QUrl(url.toString(QUrl::RemovePath) + pathAndRest);
}

TEST(LegalDocumentsTest, BuiltInAddressesAreSitePages) {
  EXPECT_EQ(siteUrl().scheme(), "https");
  EXPECT_FALSE(siteUrl().host().isEmpty());
  EXPECT_EQ(privacyUrl(), onSite("/privacy/"));
  EXPECT_EQ(termsUrl(), onSite("/terms/"));
}

// Russian and an empty language use the bare path, while en, en-GB and en_US get the /en prefix.
// With no address given, the site's own page is used. /anything/else turns into /en/privacy/, so
// the old path is replaced, not prefixed.
TEST(LegalDocumentsTest, LocalisesTheSitesAddressesAndLeavesOthersAlone) {
  const struct {
    std::optional<QUrl> given;
    const char* name;
    const char* language;
    QUrl expected;
  } cases[] = {
      {std::nullopt, "terms", "en", onSite("/en/terms/")},
      {std::nullopt, "terms", "ru", onSite("/terms/")},
      {std::nullopt, "privacy", "en-GB", onSite("/en/privacy/")},
      {std::nullopt, "privacy", "en_US", onSite("/en/privacy/")},
      {std::nullopt, "privacy", "", onSite("/privacy/")},
      {termsUrl(), "terms", "en", onSite("/en/terms/")},
      {privacyUrl(), "privacy", "ru", onSite("/privacy/")},
      // Only the path changes: query and fragment stay.
      {onSite("/terms/?from=app&v=2#top"), "terms", "en", onSite("/en/terms/?from=app&v=2#top")},
      {onSite("/en/terms/?x=1"), "terms", "ru", onSite("/terms/?x=1")},
      {onSite("/anything/else"), "privacy", "en", onSite("/en/privacy/")},
      // Another host comes back unchanged, whatever the language.
      {QUrl("https://example.org/terms/"), "terms", "en", QUrl("https://example.org/terms/")},
      {QUrl("https://example.org/terms/?q=1"), "terms", "ru",
       QUrl("https://example.org/terms/?q=1")},
      {QUrl("https://www.example.org/"), "privacy", "en", QUrl("https://www.example.org/")},
  };
  for (const auto& c : cases) {
    const QUrl actual = legalDocumentUrl(c.given, c.name, c.language);
    EXPECT_EQ(actual, c.expected) << (c.given ? c.given->toString().toStdString() : "<none>") << " "
                                  << c.name << " " << c.language;
  }
}

TEST(LegalDocumentsTest, TheSitesHostMatchesInAnyCase) {
  QUrl upper = onSite("/terms/?a=1");
  upper.setHost(upper.host().toUpper());
  // An address taken for another host would come back without the /en prefix.
  EXPECT_EQ(legalDocumentUrl(upper, "terms", "en").path(), "/en/terms/");
}

}  // namespace
}  // namespace qox::app
