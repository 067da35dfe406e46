/*
 * Checks the functions that turn input into manifest URLs: a bare key expands to one URL for each
 * built-in base, an import link yields the URL it carries, and a known manifest URL gives its key
 * under the other bases. Most tests walk a table and compare the fully encoded text of the
 * results. An empty list or a missing value means that the input was refused.
 */
#include "core/manifest/manifest_urls.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/qt_printers.h"

#include <optional>
#include <string>
#include <vector>

namespace qox::core {
namespace {

// Full encoding makes blanks visible as %20 in the comparison. The order is kept, so the tests
// also check which URL comes first.
QStringList texts(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& url : urls) out.append(url.toString(QUrl::FullyEncoded));
  return out;
}

// Read from the code under test, so the expectations depend on the order of the bases and not on
// their addresses.
QString primary() { return manifestBases().at(0).toString(QUrl::FullyEncoded); }
QString fallback() { return manifestBases().at(1).toString(QUrl::FullyEncoded); }

// The shortest accepted key, with both permitted signs in it; the next constant is the longest, at
// 64 characters.
const QString k8 = QStringLiteral("aB3_-xY9");
const QString k64 = QString(64, QChar('k'));

TEST(ManifestUrlsForKeyTest, ExpandsKeysAndImportLinksOnly) {
  ASSERT_EQ(manifestBases().size(), 2);
  struct Case {
    QString input;
    QStringList expected;
  };
  // Keys of 7 and 65 characters fall just outside the bounds. Blanks around the input are removed,
  // but one inside it refuses the key. The Cyrillic text has eight letters, so it fails by its
  // characters and not by its length. An import link gives its own URL alone, without the bases.
  const std::vector<Case> cases = {
      {"  " + k8 + " \t\n", {primary() + k8, fallback() + k8}},
      {k64, {primary() + k64, fallback() + k64}},
      {k8.left(7), {}},
      {k64 + "k", {}},
      {"abcd.efgh", {}},
      {"abcd+efgh", {}},
      {"abcd efgh", {}},
      {QString::fromUtf8("ключключ"), {}},
      {"", {}},
      {"   ", {}},
      {" qox://import?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fkey12345 ",
       {"https://cdn.example/app/key12345"}},
      {"qox://import?manifest=http%3A%2F%2Fcdn.example%2Fapp%2Fkey12345", {}},
      {"qox://export?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fkey12345", {}},
      // A pasted manifest URL is not accepted here, only keys and import links.
      {primary() + k8, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(manifestUrlsForKey(c.input)), c.expected) << c.input.toStdString();
  }
}

TEST(ParseImportDeepLinkTest, ReadsTheFormDecodedManifestParameter) {
  struct Case {
    QString link;
    std::optional<QString> expected;
  };
  // Scheme and host of the link ignore case but must match as a whole, so "imports" and
  // "other.import" fail. One parameter that cannot be decoded spoils the entire query, even when
  // the manifest parameter itself is sound.
  const std::vector<Case> cases = {
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fkey12345",
       "https://cdn.example/app/key12345"},
      {"qox://import?manifest=https://cdn.example/app/key12345",
       "https://cdn.example/app/key12345"},
      {"QOX://IMPORT?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fkey12345",
       "https://cdn.example/app/key12345"},
      {"qox://import?x=1&manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fk&y=2",
       "https://cdn.example/app/k"},
      // The value keeps its own query once decoded.
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fk%3Fa%3D1%26b%3D2",
       "https://cdn.example/app/k?a=1&b=2"},
      // "+" is a blank, an encoded plus stays a plus.
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fmy+key",
       "https://cdn.example/app/my%20key"},
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2Fapp%2Fmy%2Bkey",
       "https://cdn.example/app/my+key"},
      // The first of repeated parameters counts.
      {"qox://import?manifest=https%3A%2F%2Fa.example%2F&manifest=https%3A%2F%2Fb.example%2F",
       "https://a.example/"},
      {"qox://import?manifest=http%3A%2F%2Fcdn.example%2Fapp%2Fkey12345", std::nullopt},
      {"qox://import?manifest=ftp%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"qox://import?manifest=", std::nullopt},
      {"qox://import?manifest", std::nullopt},
      {"qox://import?other=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"qox://import", std::nullopt},
      {"qox://imports?manifest=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"qox://other.import?manifest=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"qoxx://import?manifest=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"https://import?manifest=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      // A query that does not decode: a broken escape, bytes that are not UTF-8.
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2F%zz", std::nullopt},
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2F%2", std::nullopt},
      {"qox://import?x=%FF&manifest=https%3A%2F%2Fcdn.example%2F", std::nullopt},
      {"qox://import?manifest=https%3A%2F%2Fcdn.example%2F%C3", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parseImportDeepLink(c.link);
    const std::optional<QString> got =
        url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt;
    EXPECT_EQ(got, c.expected) << c.link.toStdString();
  }
}

TEST(AlternateManifestUrlsTest, GivesTheKeyUnderEveryOtherBase) {
  const QString p = "https://primary.example/app/";
  const QString f = "https://198-51-100-7.wild.example/app/";
  const QString s = "https://mirror.example/app/";
  const QString key = "key_12345";
  struct Case {
    const char* what;
    QString url;
    QStringList bases;
    QStringList expected;
  };
  // The URL must be a base followed by a valid key and nothing more, so a slash or query at the
  // end gives no result. The base it belongs to is left out even when listed twice, and the others
  // keep their order. QUrl lowers the case of scheme and host, which lets the capital form match.
  const std::vector<Case> cases = {
      {"primary", p + key, {p, f}, {f + key}},
      {"fallback", f + key, {p, f}, {p + key}},
      {"sources first, in order", p + key, {s, p, f}, {s + key, f + key}},
      {"a base listed twice", p + key, {p, f, p}, {f + key}},
      {"capital scheme and host", "HTTPS://PRIMARY.EXAMPLE/app/" + key, {p, f}, {f + key}},
      {"trailing slash", p + key + "/", {p, f}, {}},
      {"query", p + key + "?x=1", {p, f}, {}},
      {"short key", p + "key1234", {p, f}, {}},
      {"under no base", "https://other.example/app/" + key, {p, f}, {}},
      {"no bases", p + key, {}, {}},
  };
  for (const auto& c : cases) {
    QList<QUrl> bases;
    for (const QString& b : c.bases) bases.append(QUrl(b));
    EXPECT_EQ(texts(alternateManifestUrls(QUrl(c.url), bases)), c.expected) << c.what;
  }
}

TEST(IsAllowedManifestSchemeTest, AcceptsHttpsOnly) {
  // The scheme is compared as a whole, so "httpss" fails. An address without a scheme parses as a
  // relative URL whose scheme is empty, and is refused too.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://cdn.example/app/k", true}, {"HTTPS://cdn.example/", true},
      {"http://cdn.example/app/k", false}, {"qox://import?manifest=x", false},
      {"file:///etc/passwd", false},       {"cdn.example/app/k", false},
      {"httpss://cdn.example/", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(isAllowedManifestScheme(QUrl(url)), allowed) << url;
  }
}

}  // namespace
}  // namespace qox::core
