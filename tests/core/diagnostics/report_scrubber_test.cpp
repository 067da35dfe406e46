/*
 * Checks the scrubber rule by rule, with named cases of one input and one expected text. The
 * tables go through expectAll, which sends them either to the text rules alone or to the text and
 * host rules together. The other tests cover how the constructor prepares its inputs, the order in
 * which secrets are replaced, lists of lines, and very long inputs. Results are compared whole, so
 * they also pin what must stay around a replacement.
 */
#include <gtest/gtest.h>

#include "core/diagnostics/report_scrubber.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/support/qt_printers.h"

namespace qox::core {
namespace {

using testing::kClashSecret;
using testing::kDeviceId;
using testing::kSubId;
using testing::u;

ReportScrubber scrubber() {
  return ReportScrubber({"Kept.Example.", "1.1.1.1"}, {kClashSecret, kDeviceId}, kSubId);
}

struct ScrubCase {
  const char* name;
  // QString rather than const char*, since some texts are joined from constants and some hold lone
  // surrogates, which valid UTF-8 cannot express.
  QString text;
  QString scrubbed;
};

// One scrubber serves the whole table, and a failed row does not stop the later ones; the name
// tells them apart.
void expectAll(const std::vector<ScrubCase>& cases, bool engine) {
  const ReportScrubber s = scrubber();
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(engine ? s.scrubEngineLine(c.text) : s.scrub(c.text), c.scrubbed) << c.name;
  }
}

TEST(ReportScrubberTest, ConstructorNormalisesItsInputs) {
  // Only one trailing dot is cut, so "x.." becomes "x.". Empty secrets are dropped and the rest
  // sorted by falling length: "longer-one" has 10 characters, "short" 5. An empty subscription id
  // counts as none.
  const ReportScrubber s({"Host.Example.", "other.example", "x.."}, {"", "short", "", "longer-one"},
                         QString());
  EXPECT_EQ(s.subscriptionId(), std::nullopt);
  EXPECT_EQ(s.secrets(), QStringList({"longer-one", "short"}));
  EXPECT_EQ(s.keepHosts(), QSet<QString>({"host.example", "other.example", "x."}));
  EXPECT_EQ(ReportScrubber({}, {}, std::nullopt).subscriptionId(), std::nullopt);
}

// The order of the rules shows in the results. The device id has the shape of a UUID but ends as
// redacted, because secrets are replaced first. In "Authorization: Bearer abc.def x" the field
// rule takes both words, so no second marker appears. JSON is replaced as a unit: a nested object
// whole, an unclosed one up to the end of the text.
TEST(ReportScrubberTest, TextRules) {
  expectAll(
      {
          {"plain text stays", "connect: started", "connect: started"},
          {"every subscription id", "GET /app/" + kSubId + " and " + kSubId,
           "GET /app/<subId> and <subId>"},
          {"subscription id is case-sensitive", "key_abc-123456", "key_abc-123456"},
          {"a secret", "secret " + kClashSecret + " here", "secret <redacted> here"},
          {"device id is a secret before it is a UUID", "device " + kDeviceId, "device <redacted>"},
          {"upper-case UUID", "id 3F2B8C1E-9D4A-4E6B-8F0C-1A2B3C4D5E60 x", "id <uuid> x"},
          {"UUID inside a word", "ab3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e60cd", "ab<uuid>cd"},
          {"JSON object with a key", "got {\"error\": \"x\", \"n\": 1} then", "got <json> then"},
          {"braces around a word stay", "a {word} b", "a {word} b"},
          {"empty braces stay", "a {} b", "a {} b"},
          {"brace inside a string does not close", "x {\"a\": \"}\", \"b\": 1} y", "x <json> y"},
          {"escaped quote inside a string", "x {\"a\": \"\\\"}\"} y", "x <json> y"},
          {"nested object replaced whole", "{\"a\": {\"b\": {}}} tail", "<json> tail"},
          {"unclosed object runs to the end", "x {\"a\": 1, y z", "x <json>"},
          {"key of an outer object reaches inner braces", "{ {\"k\":1} }", "<json>"},
          {"field name, equals sign, value", "password = hunter2 and more",
           "password = <redacted> and more"},
          {"field name at the end of a word", "mytoken=abc rest", "mytoken=<redacted> rest"},
          {"field name in any case", "X-HWID: abc", "X-HWID: <redacted>"},
          {"comma-separated value replaced whole", "token: a,b,c next", "token: <redacted> next"},
          {"authorization header with bearer", "Authorization: Bearer abc.def x",
           "Authorization: <redacted> x"},
          {"no separator: no field, bearer rule", "authorization bearer abc",
           "authorization Bearer <redacted>"},
          {"bearer in capitals", "authorization BEARER abc", "authorization Bearer <redacted>"},
          {"bearer needs a word boundary", "xBearer abc", "xBearer abc"},
          {"a bearer without value stays", "Bearer", "Bearer"},
          {"hosts stay in text rules", "dial 8.8.8.8:53 example.com",
           "dial 8.8.8.8:53 example.com"},
          {"lone high surrogate becomes U+FFFD", u(u"a\xD800 b"), u(u"a\xFFFD b")},
          {"lone low surrogate before a UUID",
           u(u"\xDC00") + "3F2B8C1E-9D4A-4E6B-8F0C-1A2B3C4D5E60", u(u"\xFFFD<uuid>")},
          {"pairs stay", u(u"\xD83D\xDE00 token=\xD83D\xDE00"),
           u(u"\xD83D\xDE00 token=<redacted>")},
      },
      false);
}

TEST(ReportScrubberTest, TwoSecretsWhereOneBeginsTheOtherGoLongestFirst) {
  // The shorter secret is given first. Replaced in that order, "abcdefghij" would become a marker
  // followed by "ghij", leaving its last four letters in the text.
  const ReportScrubber s({}, {"abcdef", "abcdefghij"}, std::nullopt);
  EXPECT_EQ(s.scrub("abcdefghij abcdef"), "<redacted> <redacted>");
}

// Under Unicode case folding the long s U+017F matches s and the Kelvin sign U+212A matches k, so
// a matcher with Unicode folding would find "secret" and "token" in those rows. The ASCII view
// also widens a match: an accented letter is no word character, so a Bearer right after it starts
// a word and its value goes.
TEST(ReportScrubberTest, WhiteSpaceIsEcmaScriptsAndLettersAreAscii) {
  expectAll(
      {
          {"no-break spaces around the separator", u(u"token\x00A0=\x3000value tail"),
           u(u"token\x00A0=\x3000<redacted> tail")},
          {"byte-order mark and em space", u(u"secret:\xFEFF\x2003value"),
           u(u"secret:\xFEFF\x2003<redacted>")},
          {"value ends at a medium mathematical space",
           u(u"token=abc\x205F"
             u"def"),
           u(u"token=<redacted>\x205F"
             u"def")},
          {"value ends at a line separator",
           u(u"token=abc\x2028"
             u"def"),
           u(u"token=<redacted>\x2028"
             u"def")},
          {"next line U+0085 is no white space: the value runs on",
           u(u"token=abc\x0085"
             u"def g"),
           u(u"token=<redacted> g")},
          {"bearer and an ideographic space", u(u"Bearer\x3000xyz"), "Bearer <redacted>"},
          {"bearer and a narrow no-break space", u(u"bearer\x202Fxyz z"), "Bearer <redacted> z"},
          {"bearer after a non-ASCII letter has a boundary",
           u(u"\x00E9"
             u"Bearer xyz"),
           u(u"\x00E9"
             u"Bearer <redacted>")},
          {"long s is no s",
           u(u"\x017F"
             u"ecret=x"),
           u(u"\x017F"
             u"ecret=x")},
          {"Kelvin sign is no k",
           u(u"to\x212A"
             u"en=x"),
           u(u"to\x212A"
             u"en=x")},
          {"non-ASCII digits are no UUID digits",
           u(u"\xFF13") + "f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e60",
           u(u"\xFF13") + "f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e60"},
      },
      false);
}

TEST(ReportScrubberTest, HostRulesInEngineLines) {
  expectAll(
      {
          {"public IPv4 with port", "dial 8.8.8.8:53 failed", "dial <host>:53 failed"},
          {"private and special IPv4 stay",
           "10.1.2.3 172.16.0.1 172.31.255.255 192.168.1.1 127.0.0.1 169.254.1.1 0.0.0.0",
           "10.1.2.3 172.16.0.1 172.31.255.255 192.168.1.1 127.0.0.1 169.254.1.1 0.0.0.0"},
          {"next to the private ranges", "172.15.0.1 172.32.0.1 100.64.0.1 192.169.0.1",
           "<host> <host> <host> <host>"},
          {"a part above 255", "300.1.1.1", "<host>"},
          {"leading zeros", "010.1.1.1", "<host>"},
          {"kept address", "1.1.1.1:53 vs 1.0.0.1:53", "1.1.1.1:53 vs <host>:53"},
          {"bracketed public IPv6 with port", "[2001:db8::1]:443", "[<host>]:443"},
          {"bracketed loopback stays", "[::1]:9090", "[::1]:9090"},
          {"bracketed IPv4-mapped", "[::ffff:8.8.8.8]:1", "[<host>]:1"},
          {"bracket holding no address", "[1.2.3.4:80]", "[<host>]"},
          {"link-local and unique-local stay",
           "fe80::1 febf::2 fc00::3 fdff::4 ::", "fe80::1 febf::2 fc00::3 fdff::4 ::"},
          {"next to them", "fec0::1 fe00::1 2001:db8::1", "<host> <host> <host>"},
          {"full IPv6 without brackets", "to 2001:db8:1:2:3:4:5:6 ok", "to <host> ok"},
          {"times are no IPv6", "2026-03-01T09:15:02.045Z WARN x",
           "2026-03-01T09:15:02.045Z WARN x"},
          {"host name with trailing dot", "lookup Example.COM. ok", "lookup <host>. ok"},
          {"kept host in any case", "KEPT.Example:443 kept.example.",
           "KEPT.Example:443 kept.example."},
          {"file name with letters-only extension", "read config.json", "read <host>"},
          {"version numbers are no host", "sing-box 1.14.0", "sing-box 1.14.0"},
          {"text rules too", "token=abc 8.8.8.8", "token=<redacted> <host>"},
          {"a kept host inside a longer one is not kept", "a.kept.example", "<host>"},
      },
      true);
}

TEST(ReportScrubberTest, EngineLinesKeepTheirOrder) {
  const ReportScrubber s = scrubber();
  // The empty line keeps its place, so results match their inputs by index.
  EXPECT_EQ(s.scrubEngineLines({"8.8.8.8", "", "ok"}), QStringList({"<host>", "", "ok"}));
}

// Inputs on which a backtracking matcher could take quadratic time or run out of its limits:
// the results are those of the rules.
TEST(ReportScrubberTest, LongRunsAreScrubbedAsShortOnesAre) {
  const ReportScrubber s = scrubber();
  const qsizetype n = 100000;
  // The bracket is never closed and a bare run of colons is no address, so nothing changes.
  const QString colons = "[" + QString(n, ':');
  EXPECT_EQ(s.scrubEngineLine(colons), colons);
  const QString hex(n, 'a');
  EXPECT_EQ(s.scrubEngineLine(hex), hex);
  EXPECT_EQ(s.scrub("token=" + QString(n, 'x') + " end"), "token=<redacted> end");
  // The object starts at the first brace of the run and, as nothing closes it, reaches the end of
  // the text. Without a key, as in the next check, the braces stay.
  EXPECT_EQ(s.scrub(QString(n, '{') + "\"k\":"), "<json>");
  EXPECT_EQ(s.scrub(QString(n, '{')), QString(n, '{'));
  // The last label is a digit and the others are single letters, so no part of the chain ends like
  // a host name.
  const QString labels = QString("a.").repeated(5000) + "1";
  EXPECT_EQ(s.scrubEngineLine(labels), labels);
}

// A host name of a hundred thousand labels (on which a backtracking matcher runs out of its
// stack, so the line was once redacted whole) is matched as any other line is, in linear time:
// nothing leaves unscrubbed.
TEST(ReportScrubberTest, AHundredThousandLabelsAreScrubbedByTheRules) {
  const ReportScrubber s = scrubber();
  // The address and the id after the long chain must still be found, the address by the host rules
  // only.
  const QString labels = QString("a.").repeated(100000) + "1 8.8.8.8 " + kSubId;
  const QString scrubbed = QString("a.").repeated(100000) + "1 <host> <subId>";
  EXPECT_EQ(s.scrubEngineLine(labels), scrubbed);
  EXPECT_EQ(s.scrub(labels), QString("a.").repeated(100000) + "1 8.8.8.8 <subId>");
  // Two letters at the end turn all 100001 labels into one host name, hence a single marker.
  const QString named = QString("a.").repeated(100000) + "ab";
  EXPECT_EQ(s.scrubEngineLine(named), "<host>");
}

}  // namespace
}  // namespace qox::core
