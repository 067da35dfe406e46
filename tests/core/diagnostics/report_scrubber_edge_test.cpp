// What the scrubber makes of texts at the edges of its patterns, with and without the host rules:
// ECMAScript's white space (U+00A0, U+2028, U+3000, U+FEFF, and U+0085, which is none), ASCII-only
// letters and case folding, lone surrogates, quoted keys and braces, the forms of IPv6 and IPv4
// it takes and leaves, host names and their labels. The expected texts are what the patterns give
// as a regular-expression engine runs them.
#include <gtest/gtest.h>

#include "core/diagnostics/report_scrubber.h"
#include "tests/core/diagnostics/report_fixtures.h"

namespace qox::core {
namespace {

TEST(ReportScrubberTest, EdgeCasesOfThePatterns) {
  const ReportScrubber s({"Kept.Example.", "1.1.1.1"}, {testing::kClashSecret, testing::kDeviceId},
                         testing::kSubId);
  struct Case {
    // UTF-16 literals can hold lone surrogates. A hexadecimal escape swallows each hex digit that
    // follows it, so a literal is split where the next letter is one: after \x017F the e of
    // "ecret" would be read as part of the number.
    const char16_t* text;
    // A field's value runs to the next white space, so the comma of "pw, next" goes with it, and a
    // word bearer before the value is taken too. A field without a value, like the final "token=",
    // stays. Without a separator the bearer rule applies instead, which also rewrites the word as
    // "Bearer".
    const char16_t* scrubbed;  // the text rules
    const char16_t* engine;    // the text rules and the host rules
  };
  // Braces are taken as JSON only when a double-quoted key follows; {plain}, {}, single quotes and
  // a key starting with a digit stay. A UUID needs no word boundary, so the x after one is kept,
  // but a last group of 11 digits instead of 12 is no UUID.
  const Case cases[] = {
      {u"token\x00A0= abc def",
       u"token\x00A0= <redacted> def",
       u"token\x00A0= <redacted> def"},
      {u"Authorization: Bearer abc.def 8.8.8.8",
       u"Authorization: <redacted> 8.8.8.8",
       u"Authorization: <redacted> <host>"},
      {u"x-hwid=\x3000Q7w rest",
       u"x-hwid=\x3000<redacted> rest",
       u"x-hwid=\x3000<redacted> rest"},
      {u"authorization bearer tok next",
       u"authorization Bearer <redacted> next",
       u"authorization Bearer <redacted> next"},
      {u"mytoken = value more",
       u"mytoken = <redacted> more",
       u"mytoken = <redacted> more"},
      {u"PASSWORD:\x2028pw, next",
       u"PASSWORD:\x2028<redacted> next",
       u"PASSWORD:\x2028<redacted> next"},
      {u"\x017F" u"ecret=abc \x212A" u"ey=1 bearer\x00A0tok BEARER\x2028x abearer y",
       u"\x017F" u"ecret=abc \x212A" u"ey=1 Bearer <redacted> Bearer <redacted> abearer y",
       u"\x017F" u"ecret=abc \x212A" u"ey=1 Bearer <redacted> Bearer <redacted> abearer y"},
      {u"secret = bearer  tok  tail",
       u"secret = <redacted>  tail",
       u"secret = <redacted>  tail"},
      {u"hwid:\xFEFFv token=",
       u"hwid:\xFEFF<redacted> token=",
       u"hwid:\xFEFF<redacted> token="},
      {u"bearer",
       u"bearer",
       u"bearer"},
      {u"Bearer \x0085x",
       u"Bearer <redacted>",
       u"Bearer <redacted>"},
      {u"lone \xD800 surrogate 8.8.8.8 \xDC00 end \xD83D\xDE00",
       u"lone \xFFFD surrogate 8.8.8.8 \xFFFD end \xD83D\xDE00",
       u"lone \xFFFD surrogate <host> \xFFFD end \xD83D\xDE00"},
      {u"{\"k\": 1} {plain} {} {\"a\": \"}\"} x",
       u"<json> {plain} {} <json> x",
       u"<json> {plain} {} <json> x"},
      {u"say {\"a-b\"\x00A0: 2 and {\"open\": ",
       u"say <json>",
       u"say <json>"},
      {u"{\\\"k\\\": 1} {'k': 2} {\"1k\": 3}",
       u"{\\\"k\\\": 1} {'k': 2} {\"1k\": 3}",
       u"{\\\"k\\\": 1} {'k': 2} {\"1k\": 3}"},
      {u"3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e6f and 3F2B8C1E-9D4A-4E6B-8F0C-1A2B3C4D5E60x 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4",
       u"<redacted> and <uuid>x 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4",
       u"<redacted> and <uuid>x 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4"},
      {u"id Key_Abc-123456/Key_Abc-123456 Q7wErTy8UiOp9AsDf0GhJkL1ZxCvBnM2",
       u"id <subId>/<subId> <redacted>",
       u"id <subId>/<subId> <redacted>"},
      {u"dial tcp [2001:db8::5]:443 and [::1]:80 fe80::1 fc00::1 ::ffff:1.2.3.4 ::",
       u"dial tcp [2001:db8::5]:443 and [::1]:80 fe80::1 fc00::1 ::ffff:1.2.3.4 ::",
       u"dial tcp [<host>]:443 and [::1]:80 fe80::1 fc00::1 <host>.2.3.4 ::"},
      {u"1:2:3:4:5:6:7:8:9 12345:1:: a:b:c:d: 1:2:3:4:: 1:2:3:4:5:6:7:8 x::1 ::1.",
       u"1:2:3:4:5:6:7:8:9 12345:1:: a:b:c:d: 1:2:3:4:: 1:2:3:4:5:6:7:8 x::1 ::1.",
       u"1:2:3:4:5:6:7:8:9 12345:1:: <host> <host> <host> x::1 ::1."},
      {u"[1.2.3.4] [:] [abc] [::1 [fe80::1%eth0] fe80::1%eth0 [2001:db8::1]]",
       u"[1.2.3.4] [:] [abc] [::1 [fe80::1%eth0] fe80::1%eth0 [2001:db8::1]]",
       u"[<host>] [<host>] [abc] [::1 [fe80::1%eth0] fe80::1%eth0 [<host>]]"},
      {u"10.0.0.1 172.16.0.1 172.32.0.1 192.168.1.1 169.254.1.1 100.64.0.1 0.0.0.0 127.9.9.9",
       u"10.0.0.1 172.16.0.1 172.32.0.1 192.168.1.1 169.254.1.1 100.64.0.1 0.0.0.0 127.9.9.9",
       u"10.0.0.1 172.16.0.1 <host> 192.168.1.1 169.254.1.1 <host> 0.0.0.0 127.9.9.9"},
      {u"256.1.1.1 1.2.3.4.5 01.2.3.4 1.1.1.1 1.1.1.1:53 v1.2.3.4 1.2.3.4a 1.2.3",
       u"256.1.1.1 1.2.3.4.5 01.2.3.4 1.1.1.1 1.1.1.1:53 v1.2.3.4 1.2.3.4a 1.2.3",
       u"<host> 1.2.3.4.5 <host> 1.1.1.1 1.1.1.1:53 v1.2.3.4 1.2.3.4a 1.2.3"},
      {u"Example.COM. kept.example KEPT.Example. a.kept.example config.json sing-box 1.14.0",
       u"Example.COM. kept.example KEPT.Example. a.kept.example config.json sing-box 1.14.0",
       u"<host>. kept.example KEPT.Example. <host> <host> sing-box 1.14.0"},
      {u"a-.b.cc -a.bb a.b1 a.bb- a_b.cc www.google.com:443 x.y .a.bb a..bb",
       u"a-.b.cc -a.bb a.b1 a.bb- a_b.cc www.google.com:443 x.y .a.bb a..bb",
       u"a-.b.cc -a.bb a.b1 <host>- a_b.cc <host>:443 x.y .a.bb a..bb"},
      {u"api.telegram.org: dns lookup example.c\x00E9 \x0441\x0435\x0442\x044C.\x0440\x0444 a.b-c.de",
       u"api.telegram.org: dns lookup example.c\x00E9 \x0441\x0435\x0442\x044C.\x0440\x0444 a.b-c.de",
       u"<host>: dns lookup example.c\x00E9 \x0441\x0435\x0442\x044C.\x0440\x0444 <host>"},
      {u"tun[tun-in]: 172.19.0.1:40001 -> [2606:4700::6810:85e5]:443 via nl-ams-1.vpn.example",
       u"tun[tun-in]: 172.19.0.1:40001 -> [2606:4700::6810:85e5]:443 via nl-ams-1.vpn.example",
       u"tun[tun-in]: 172.19.0.1:40001 -> [<host>]:443 via <host>"},

  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    // The rows have no names, so the text itself identifies a failing one.
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(s.scrub(text), QString::fromUtf16(c.scrubbed));
    EXPECT_EQ(s.scrubEngineLine(text), QString::fromUtf16(c.engine));
  }
}

}  // namespace
}  // namespace qox::core
