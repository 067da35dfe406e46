// Random texts with the subscription id, the app's secrets and UUIDs placed anywhere, also
// across the comment's cut: none of them leaves in a scrubbed text.
#include <gtest/gtest.h>

#include <random>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/report_scrubber.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/support/qt_printers.h"

namespace qox::core {
namespace {

using testing::kClashSecret;
using testing::kDeviceId;
using testing::kSubId;

bool isHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether the text holds 8-4-4-4-12 hexadecimal digits anywhere.
bool holdsUuid(const QString& text) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  for (qsizetype start = 0; start + 36 <= text.size(); ++start) {
    qsizetype i = start;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      if (g > 0) ok = text.at(i++) == u'-';
      for (int k = 0; k < kGroups[g] && ok; ++k) ok = isHex(text.at(i++));
    }
    if (ok) return true;
  }
  return false;
}

bool holdsLoneSurrogate(const QString& text) { return !QStringView(text).isValidUtf16(); }

class RandomText {
 public:
  explicit RandomText(unsigned seed) : _random(seed) {}

  QString uuid() {
    static const char kDigits[] = "0123456789abcdefABCDEF";
    QString id;
    for (const int group : {8, 4, 4, 4, 12}) {
      if (!id.isEmpty()) id += '-';
      for (int k = 0; k < group; ++k) id += QLatin1Char(kDigits[pick(22)]);
    }
    return id;
  }

  // Pieces that the rules look at, and plain text around them.
  QString piece() {
    static const char16_t* const kPieces[] = {
        u" ",
        u"\t",
        u"\n",
        u"\x00A0",
        u"\x2028",
        u"\x3000",
        u"\xFEFF",
        u"\x0085",
        u"{",
        u"}",
        u"\"",
        u"\\",
        u":",
        u"=",
        u",",
        u".",
        u"-",
        u"[",
        u"]",
        u"token",
        u"Bearer ",
        u"bearer\t",
        u"password:",
        u"Authorization: ",
        u"{\"k\":",
        u"\"a_b\" : 1",
        u"x-hwid=",
        u"\xD800",
        u"\xDC00",
        u"\xD83D\xDE00",
        u"\x0436",
        u"\x00E9",
        u"8.8.8.8",
        u"::1",
        u"host.example",
    };
    const std::size_t count = std::size(kPieces);
    const std::size_t which = static_cast<std::size_t>(pick(static_cast<int>(count) + 8));
    if (which < count) return QString::fromUtf16(kPieces[which]);
    QString word;
    for (int k = pick(8) + 1; k > 0; --k) word += QLatin1Char(static_cast<char>('g' + pick(20)));
    return word;
  }

  QString text(qsizetype length) {
    QString text;
    while (text.size() < length) text += piece();
    return text;
  }

  // Inserts the value at a random place of the text (possibly inside a pair or a piece).
  void insert(QString& text, const QString& value) { text.insert(pick(text.size() + 1), value); }

  int pick(qsizetype bound) {
    return std::uniform_int_distribution<int>(0, static_cast<int>(bound) - 1)(_random);
  }

 private:
  std::mt19937 _random;
};

void expectClean(const QString& scrubbed, const std::vector<QString>& values,
                 const QString& input) {
  for (const QString& value : values) {
    ASSERT_FALSE(scrubbed.contains(value)) << value.toStdString() << " in\n"
                                           << scrubbed.toStdString() << "\nfrom\n"
                                           << input.toStdString();
  }
  ASSERT_FALSE(holdsUuid(scrubbed)) << scrubbed.toStdString() << "\nfrom\n" << input.toStdString();
  ASSERT_FALSE(holdsLoneSurrogate(scrubbed)) << input.toStdString();
}

TEST(ReportScrubberPropertyTest, NoSecretOrUuidSurvivesAnyText) {
  const ReportScrubber scrubber = testing::reportScrubber();
  RandomText random(20260301);
  for (int round = 0; round < 3000; ++round) {
    QString text = random.text(random.pick(400));
    std::vector<QString> planted = {kSubId, kClashSecret, kDeviceId};
    for (int k = random.pick(4); k > 0; --k) planted.push_back(random.uuid());
    for (const QString& value : planted) {
      for (int times = random.pick(3); times >= 0; --times) random.insert(text, value);
    }
    // A planted value inside another one is no longer the value; only the whole ones count.
    std::vector<QString> present;
    for (const QString& value : planted) {
      if (text.contains(value)) present.push_back(value);
    }
    expectClean(scrubber.scrub(text), present, text);
    expectClean(scrubber.scrubEngineLine(text), present, text);
  }
}

TEST(ReportScrubberPropertyTest, NothingOfASecretAcrossTheCommentCutSurvives) {
  const ReportScrubber scrubber = testing::reportScrubber();
  RandomText random(1000);
  for (int round = 0; round < 2000; ++round) {
    std::vector<QString> planted = {kSubId, kClashSecret, kDeviceId, random.uuid()};
    const QString value = planted[static_cast<std::size_t>(random.pick(4))];
    // The value starts up to its length before the cut, so the cut falls inside it.
    const qsizetype start = DiagReport::kCommentLimit - 1 - random.pick(value.size() - 1);
    QString comment =
        "x" + random.text(start).left(start - 1) + value + random.text(random.pick(50));
    if (comment.at(start - 1).isHighSurrogate()) comment[start - 1] = u'x';
    const DiagReport report = DiagReport::build({}, comment, {}, {}, {}, {}, scrubber, {});
    ASSERT_LE(report.comment.size(), DiagReport::kCommentLimit);
    // The part of the value before the cut is not left either.
    const QString beforeCut = value.left(DiagReport::kCommentLimit - start);
    if (beforeCut.size() >= 4) {
      ASSERT_FALSE(report.comment.contains(beforeCut)) << report.comment.toStdString() << "\nfrom\n"
                                                       << comment.toStdString();
    }
    expectClean(report.comment, {kSubId, kClashSecret, kDeviceId}, comment);
  }
}

}  // namespace
}  // namespace qox::core
