/*
 * Checks how a key is shortened for display and how a manifest URL becomes the text shown to the
 * user. The cutting tests pass cutKeyPreview a width function with simple numbers, so each
 * expected cut can be worked out by hand without real fonts. The import tests cover both outcomes
 * of _importKey, the bare key or an import link, and then the query encoding on which that link
 * depends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/features/menu/import_key.h"
#include "app/features/menu/ios_key_preview.h"
#include "core/manifest/manifest_urls.h"

namespace qox::app {
namespace {

// Every code point 10 px wide; a letter spacing adds its value after each one.
double monoWidth(const QString& text, double spacing) {
  // Counts code points through toUcs4 because size() counts UTF-16 units: an emoji is 10 px here,
  // not 20.
  return static_cast<double>(text.toUcs4().size()) * (10 + spacing);
}

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

// One row: the key and the available width, then the expected cut. kept is the number of code
// points left at each end, and is 0 when the key is shown whole.
struct CutCase {
  const char* name;
  QString key;
  double width;
  QString preview;
  int kept;
  bool fits;
  double spacing;
};

TEST(KeyPreviewCut, KeepsAsManyCodePointsAtEachEndAsFit) {
  const QString twenty = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
  const QString hundred = QString(50, QLatin1Char('a')) + QString(50, QLatin1Char('z'));
  // The unlimited rows with a mask agree with (length - 3) / 2 rounded down and held between 1 and
  // 32: 20 gives 8, 8 gives 2, 100 gives 48 and so 32, 4 gives 0 and so 1. A limited width lowers
  // the count further: at 189 px the 190 px cut no longer fits, so 7 + 3 + 7 = 17 code points take
  // 170 px. At 40 px even "A***T" needs 50, so it is returned with fits false.
  const std::vector<CutCase> cases = {
      // 8 + "***" + 8 = 19 code points, 190 px; the spare 5 px spread over 19 characters.
      {"wide", twenty, 195, QStringLiteral("ABCDEFGH***MNOPQRST"), 8, true, 5.0 / 19},
      {"exactly wide enough", twenty, 190, QStringLiteral("ABCDEFGH***MNOPQRST"), 8, true, 0},
      {"a lot of room spreads at most half a pixel", twenty, 400,
       QStringLiteral("ABCDEFGH***MNOPQRST"), 8, true, 0.5},
      {"one less on each side", twenty, 189, QStringLiteral("ABCDEFG***NOPQRST"), 7, true,
       0.5},
      {"narrow", twenty, 95, QStringLiteral("ABC***RST"), 3, true, 5.0 / 9},
      {"too narrow even for one", twenty, 40, QStringLiteral("A***T"), 1, false, 0},
      {"no limit keeps the most, unspread", twenty, kUnlimited,
       QStringLiteral("ABCDEFGH***MNOPQRST"), 8, true, 0},
      {"at most 32 on each side", hundred, kUnlimited,
       QString(32, QLatin1Char('a')) + QStringLiteral("***") + QString(32, QLatin1Char('z')), 32,
       true, 0},
      {"two code points show whole", QStringLiteral("ab"), 100, QStringLiteral("ab"), 0, true, 0},
      {"two code points too wide still show whole", QStringLiteral("ab"), 5, QStringLiteral("ab"),
       0, false, 0},
      {"three keep one on each side", QStringLiteral("abc"), 100, QStringLiteral("a***c"), 1,
       true, 0.5},
      {"four keep one on each side", QStringLiteral("abcd"), 50, QStringLiteral("a***d"), 1, true,
       0},
      {"five hide three", QStringLiteral("abcde"), kUnlimited, QStringLiteral("a***e"), 1, true,
       0},
      // Code points, not UTF-16 units: the emoji at each end stays whole.
      {"code points", QString::fromUtf8("😀bcdefg😀"), kUnlimited,
       QString::fromUtf8("😀b***g😀"), 2, true, 0},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyPreviewCut cut = cutKeyPreview(c.key, c.width, monoWidth);
    EXPECT_EQ(cut.text.toStdString(), c.preview.toStdString());
    EXPECT_EQ(cut.kept, c.kept);
    EXPECT_EQ(cut.fits, c.fits);
    // Spacing comes from a division such as 5 / 19, so it is compared with a tolerance.
    EXPECT_NEAR(cut.letterSpacing, c.spacing, 1e-9);
  }
}

TEST(KeyPreviewCut, DropsOneAtATimeAsTheCardNarrows) {
  const QString twenty = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
  for (int kept = 8; kept >= 1; --kept) {
    SCOPED_TRACE(kept);
    // The exact width for this count: 8 on each side needs (16 + 3) * 10 = 190 px, and 1 on each
    // side needs 50. One pixel less must cost one code point per side, except at 1, which is the
    // floor.
    const double width = (2 * kept + 3) * 10;
    const KeyPreviewCut cut = cutKeyPreview(twenty, width, monoWidth);
    EXPECT_EQ(cut.kept, kept);
    EXPECT_TRUE(cut.fits);
    const KeyPreviewCut tighter = cutKeyPreview(twenty, width - 1, monoWidth);
    EXPECT_EQ(tighter.kept, std::max(1, kept - 1));
  }
}

TEST(KeyPreviewCut, AFaceWhoseSpacingAddsNothingIsNotSpread) {
  // Ignores the spacing argument, like a font on which letter spacing has no effect. Despite the
  // ample room in 500 px, the result must then ask for no spacing.
  const auto fixed = [](const QString& text, double) { return text.size() * 10.0; };
  EXPECT_EQ(cutKeyPreview(QStringLiteral("ABCDEFGHIJ"), 500, fixed).letterSpacing, 0);
}

TEST(ImportKey, AKeyUnderABuiltInBaseIsTheKeyAndAnythingElseTheImportLink) {
  const QList<QUrl>& bases = core::manifestBases();
  // Stops the test here, because bases[1] is read below.
  ASSERT_GE(bases.size(), 2);
  const QString primary = bases[0].toString(QUrl::FullyEncoded);
  const QString mirror = bases[1].toString(QUrl::FullyEncoded);
  const QString key = QStringLiteral("Abc_def-12345678");
  struct Case {
    const char* name;
    QString url;
    QString expected;
  };
  // Builds the expected link with the same encoder the card's links rely on; the encoder's own
  // output is pinned by literals in the next test.
  const auto link = [](const QString& url) {
    return QStringLiteral("qox://import?manifest=") + encodeQueryComponent(url);
  };
  // Only a built-in base followed by exactly one key yields the bare key. Anything before or after
  // that does not match puts the whole URL, extra path or query included, into the link.
  const std::vector<Case> cases = {
      {"primary base and a key", primary + key, key},
      {"the other built-in base and a key", mirror + key, key},
      {"another host", QStringLiteral("https://other.example.net/app/") + key,
       link(QStringLiteral("https://other.example.net/app/") + key)},
      {"a path that is no key", primary + QStringLiteral("short"),
       link(primary + QStringLiteral("short"))},
      {"more path after the key", primary + key + QStringLiteral("/more"),
       link(primary + key + QStringLiteral("/more"))},
      {"a query after the key", primary + key + QStringLiteral("?x=1"),
       link(primary + key + QStringLiteral("?x=1"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_importKey(QUrl(c.url)).toStdString(), c.expected.toStdString());
  }
  // The link carries the URL back: the import parser reads the same URL out of it.
  const QUrl other(QStringLiteral("https://other.example.net/app/k?a=1&b=two words"));
  // The URL has its own ?, & and = and a space. Unencoded, the & would end the manifest parameter
  // early and the parser would return a shorter URL.
  EXPECT_EQ(core::parseImportDeepLink(_importKey(other)), other);
}

TEST(ImportKey, EncodesAQueryValueAsAFormField) {
  // A space becomes +, so a literal + has to become %2B, as the last check shows; otherwise the
  // two could not be told apart when decoding.
  EXPECT_EQ(encodeQueryComponent(QStringLiteral("https://h.example/app/a b?c=d&e")),
            QStringLiteral("https%3A%2F%2Fh.example%2Fapp%2Fa+b%3Fc%3Dd%26e"));
  EXPECT_EQ(encodeQueryComponent(QStringLiteral("AZaz09-_.!~*'()")),
            QStringLiteral("AZaz09-_.!~*'()"));
  // Other characters are escaped byte by byte in UTF-8, so each Cyrillic letter gives two escapes.
  EXPECT_EQ(encodeQueryComponent(QString::fromUtf8("ключ%+")),
            QStringLiteral("%D0%BA%D0%BB%D1%8E%D1%87%25%2B"));
}

}  // namespace
}  // namespace qox::app
