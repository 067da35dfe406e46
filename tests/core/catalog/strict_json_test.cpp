/*
 * Checks a JSON reader that takes one object and refuses repeated keys, numbers that are
 * fractional or past a safe range, deep nesting and unpaired surrogate escapes. A table of texts
 * goes through decode, which turns the exception into a reason and message, and some rows hold two
 * faults to pin which is reported. Later tests cover the caller's reason, the text form of a
 * refusal, key order and exact integers, repeats among many keys and inside dropped values, and
 * the surrogate scan called alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/catalog/strict_json.h"
#include "tests/core/catalog/refusal_outcome.h"

namespace qox::core {
namespace {

constexpr std::int64_t kSafe = 9007199254740991;  // 2^53 - 1

using testing::RefusalOutcome;

// The decoded document is dropped and the integer limit is fixed at kSafe. An exception that is
// not a CatalogRefused passes through and fails the test.
RefusalOutcome decode(const std::string& text, int maxDepth = 32,
                      CatalogRefusal reason = CatalogRefusal::payloadJson) {
  return testing::refusalOf([&] { decodeStrictObject(text, maxDepth, kSafe, reason); });
}

struct Case {
  const char* name;
  std::string text;
  int maxDepth;
  std::optional<CatalogRefusal> reason;
  const char* message;
};

constexpr auto P = CatalogRefusal::payloadJson;
constexpr auto N = CatalogRefusal::number;
// An empty optional, the reason expected of a text that is accepted.
const std::optional<CatalogRefusal> ok;

// An object or a list counts as a level, so {"a":[[[1]]]} is 1 + 3 = 4 deep. The value
// 18446744073709551615 still fits an unsigned 64-bit integer and fails on range; the 30-digit one
// does not, is read as floating point and fails as no integer. The last rows fix the precedence:
// surrogates and depth are reported ahead of syntax, and a bad number wins over a repeated key
// even when it comes later, so a repeat cannot be reported as soon as it is met.
const Case kCases[] = {
    // duplicate keys
    {"same key twice", R"({"a":1,"a":2})", 32, P, "duplicate key in an object"},
    {"same key once escaped", R"({"a":1,"\u0061":2})", 32, P, "duplicate key in an object"},
    {"escaped both ways", R"({"\u00e9":1,"é":2})", 32, P, "duplicate key in an object"},
    {"duplicate deep inside", R"({"x":[{"k":1,"y":{"z":1,"z":2}}]})", 32, P,
     "duplicate key in an object"},
    {"same key in sibling objects", R"({"x":[{"a":1},{"a":2}]})", 32, ok, ""},
    {"same key outer and inner", R"({"a":{"a":1}})", 32, ok, ""},
    {"key equal to a string value", R"({"a":"b","b":"a"})", 32, ok, ""},
    // numbers
    {"fraction", R"({"n":1.0})", 32, N, "number is not an integer"},
    {"exponent", R"({"n":1e3})", 32, N, "number is not an integer"},
    {"largest safe integer", R"({"n":9007199254740991})", 32, ok, ""},
    {"smallest safe integer", R"({"n":-9007199254740991})", 32, ok, ""},
    {"one past the safe range", R"({"n":9007199254740992})", 32, N,
     "number is outside the safe range"},
    {"one below the safe range", R"({"n":-9007199254740992})", 32, N,
     "number is outside the safe range"},
    {"beyond 63 bits", R"({"n":18446744073709551615})", 32, N, "number is outside the safe range"},
    {"beyond 64 bits", R"({"n":123456789012345678901234567890})", 32, N,
     "number is not an integer"},
    {"number inside a list", R"({"l":[1,2,3.5]})", 32, N, "number is not an integer"},
    // nesting
    {"four levels at depth 4", R"({"a":{"b":{"c":{}}}})", 4, ok, ""},
    {"five levels at depth 4", R"({"a":{"b":{"c":{"d":{}}}}})", 4, P, "nested too deep"},
    {"lists count as levels", R"({"a":[[[1]]]})", 4, ok, ""},
    {"lists beyond the depth", R"({"a":[[[[1]]]]})", 4, P, "nested too deep"},
    {"brackets inside a string", R"({"s":"[[[[[[[[[["})", 4, ok, ""},
    {"escaped quote inside a string", R"({"s":"\"[[[[[[","t":1})", 2, ok, ""},
    // surrogate escapes
    {"surrogate pair", R"({"s":"\ud83d\ude00"})", 32, ok, ""},
    {"high surrogate alone", R"({"s":"\ud83d"})", 32, P, "an unpaired surrogate escape"},
    {"low surrogate alone", R"({"s":"\ude00"})", 32, P, "an unpaired surrogate escape"},
    {"high then an ordinary letter", R"({"s":"\ud83d\u0041"})", 32, P,
     "an unpaired surrogate escape"},
    {"high then a plain character", R"({"s":"\ud83dx12345"})", 32, P,
     "an unpaired surrogate escape"},
    {"escaped backslash before ud800", R"({"s":"\\ud800"})", 32, ok, ""},
    {"upper-case hex digits", R"({"s":"\uD83D\uDE00"})", 32, ok, ""},
    // shape of the document
    {"top-level list", "[1,2]", 32, P, "the document is not an object"},
    {"top-level string", R"("x")", 32, P, "the document is not an object"},
    {"top-level number", "1.5", 32, P, "the document is not an object"},
    {"empty text", "", 32, P, "the document is not valid JSON"},
    {"object then more text", R"({"a":1} x)", 32, P, "the document is not valid JSON"},
    {"two objects", R"({"a":1}{"b":2})", 32, P, "the document is not valid JSON"},
    {"trailing comma", R"({"a":1,})", 32, P, "the document is not valid JSON"},
    {"single quotes", "{'a':1}", 32, P, "the document is not valid JSON"},
    {"comment", "{/* c */}", 32, P, "the document is not valid JSON"},
    {"leading zero", R"({"n":01})", 32, P, "the document is not valid JSON"},
    {"byte-order mark", "\xEF\xBB\xBF{}", 32, P, "the document is not valid JSON"},
    {"surrounding white space", " \n{\"a\":true,\"b\":null}\t", 32, ok, ""},
    // the order of the checks decides the message
    {"fraction beats duplicate", R"({"a":1.5,"a":2})", 32, N, "number is not an integer"},
    {"duplicate before a fraction still loses to it", R"({"a":1,"a":2,"b":0.5})", 32, N,
     "number is not an integer"},
    {"surrogate beats invalid JSON", R"({"s":"\udc00)", 32, P, "an unpaired surrogate escape"},
    {"depth beats invalid JSON", R"({"a":[[[[[)", 4, P, "nested too deep"},
    {"syntax beats top-level shape", "[1,", 32, P, "the document is not valid JSON"},
};

TEST(StrictJsonTest, RefusesExactlyWhatTheChecksName) {
  for (const auto& c : kCases) {
    const RefusalOutcome got = decode(c.text, c.maxDepth);
    EXPECT_EQ(got.reason, c.reason) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST(StrictJsonTest, StructuralRefusalsCarryTheCallersReasonAndNumbersTheirOwn) {
  // Passing header in place of the default shows which refusals take the caller's reason; the
  // fraction still gives number.
  const auto header = CatalogRefusal::header;
  EXPECT_EQ(decode(R"({"a":1,"a":1})", 32, header).reason, header);
  EXPECT_EQ(decode("[]", 32, header).reason, header);
  EXPECT_EQ(decode(R"({"s":"\ud800"})", 32, header).reason, header);
  EXPECT_EQ(decode(R"({"n":2.5})", 32, header).reason, CatalogRefusal::number);
}

TEST(StrictJsonTest, TheTextFormNamesTheReason) {
  try {
    decodeStrictObject(R"({"a":1,"a":2})", 4, kSafe, CatalogRefusal::payloadJson);
    FAIL() << "accepted a duplicate key";
  } catch (const CatalogRefused& e) {
    EXPECT_EQ(e.text(), "payloadJson: duplicate key in an object");
    EXPECT_EQ(toString(e.reason()), "CatalogRefusal.payloadJson");
  }
}

TEST(StrictJsonTest, KeepsKeysInDocumentOrderAndIntegersExact) {
  const auto doc = decodeStrictObject(
      R"({"z":1,"a":{"y":[true,null,"\u00e9\ud83d\ude00"],"b":-9007199254740991},"m":"x"})", 32,
      kSafe, CatalogRefusal::payloadJson);
  // dump writes members in stored order and non-ASCII text as UTF-8, so the comparison proves that
  // the order was kept and the escapes, the surrogate pair among them, were decoded.
  EXPECT_EQ(doc.dump(), R"({"z":1,"a":{"y":[true,null,"é😀"],"b":-9007199254740991},"m":"x"})");
  // The stored type must be an integer, not a double that happens to equal 1.
  EXPECT_TRUE(doc["z"].is_number_integer());
  EXPECT_EQ(doc["a"]["b"].get<std::int64_t>(), -9007199254740991);
}

TEST(StrictJsonTest, FindsADuplicateAmongManyKeys) {
  std::string text = "{";
  // Leaves a trailing comma on purpose, so each check below supplies the last member and the
  // closing brace: k39 repeats the final key of the loop, k40 is new.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_EQ(decode(text + "\"k39\":0}").message, "duplicate key in an object");
  EXPECT_FALSE(decode(text + "\"k40\":0}").reason);
}

// Found by fuzzing: the value of a repeated key is dropped while parsing goes on, and a
// repeated key inside that dropped value once overwrote it while it was still being filled
// (a type error escaping the reader, or a use after free under the sanitizers).
TEST(StrictJsonTest, RepeatedKeysInsideADroppedValueAreRefusedCleanly) {
  // The three adjacent literals at the end join into one text, so the array has four entries and
  // index 3 is the joined one.
  const char* texts[] = {
      R"({"a":1,"a":{"b":1,"b":2,"c":3}})",
      R"({"a":1,"a":[{"b":1,"b":2,"c":3}]})",
      R"({"a":1,"a":{"b":1,"b":{"c":1,"c":[1],"d":2},"e":3}})",
      R"({"n":8014358509481982,"}":-900359961982,"m":-90030000540940221452603391,)"
      R"("m":{"n":8014358509481982,"}":-900359961982,"m":-9003000051982,)"
      R"("m":-90030000540940221452603391,"m":{"n":1}}})",
  };
  for (const char* text : texts) {
    const RefusalOutcome got = decode(text);
    // Any reason will do here. What counts is that the refusal is a CatalogRefused, as another
    // exception would leave decode and fail the test.
    EXPECT_TRUE(got.reason) << text;
  }
  EXPECT_EQ(decode(texts[1]).message, "duplicate key in an object");
  // This text repeats m as well, but its 26-digit value is past 64 bits and the number is what
  // gets reported.
  EXPECT_EQ(decode(texts[3]).message, "number is not an integer");
}

TEST(RejectLoneSurrogatesTest, ScansEscapesWithoutRegardToStrings) {
  // Raw literals keep the backslashes, so the scan sees the escapes themselves. In the row with
  // the escaped backslash, the two backslashes are taken together, which leaves the following u an
  // ordinary letter; udbff and udc00 are then the last high and the first low surrogate, a valid
  // pair.
  struct Scan {
    const char* text;
    bool refused;
  } cases[] = {
      {R"(\u12)", false},                   // too short: left to the parser
      {R"(\uZZZZ\udc00)", true},            // not hex: the scan resumes after the u
      {R"(\ud800\u)", true},                // no room for the pair
      {R"(\ud800\ud800)", true},            // two highs
      {R"(\ud800\uDFFF)", false},           // pair at the edge of the low range
      {R"(\u00e9\\u\udbff\udc00)", false},  // ordinary escape, escaped backslash, pair
      {R"(plain \n text)", false},
  };
  for (const auto& c : cases) {
    bool refused = false;
    try {
      rejectLoneSurrogates(c.text, CatalogRefusal::header);
    } catch (const CatalogRefused& e) {
      refused = true;
      EXPECT_EQ(e.reason(), CatalogRefusal::header);
    }
    EXPECT_EQ(refused, c.refused) << c.text;
  }
}

}  // namespace
}  // namespace qox::core
