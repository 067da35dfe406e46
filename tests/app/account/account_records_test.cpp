/*
 * Checks how the account records are read from JSON, compared and written back, with no network,
 * container or storage behind them. accessJson() supplies one valid access object, which the
 * access, session and key-operation tests use whole or change in one member. The table tests carry
 * the expected result in each row, and the failure output names the row. Refusals are told apart
 * by exception type: core::TypeError for a badly typed access or legal status, core::DomainError
 * for an unreadable session or a failing random source, and IosApiError for a bad key operation.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/account_identifiers.h"
#include "app/account/ios_api_error.h"
#include "app/account/ios_key_operation.h"
#include "app/account/native_legal_input.h"
#include "app/account/native_legal_status.h"
#include "app/account/saved_session.h"
#include "app/feature_records/ios_account.h"
#include "core/runtime/format_error.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

// Builds a new object on each call, so a test can erase or replace members without touching the
// others. ordered_json keeps the members in the order written here, and the session test relies on
// that when it splices this dump into the text it expects.
Json accessJson() {
  return Json::parse(R"({"email":"mail@example.com","key":"AbCdEf_Gh-12345678","trial":true,
                          "daysLeft":12,"status":"active","legalRequired":false})");
}

TEST(IosAccessTest, ReadsEveryMemberAndWritesThemInOrder) {
  const IosAccess access = IosAccess::fromJson(accessJson());
  EXPECT_EQ(access,
            (IosAccess{"mail@example.com", "AbCdEf_Gh-12345678", true, 12, "active", false}));
  // Comparing text rather than values makes the member order and the absence of spaces part of the
  // check.
  EXPECT_EQ(access.toJson().dump(),
            R"({"email":"mail@example.com","key":"AbCdEf_Gh-12345678","trial":true,)"
            R"("daysLeft":12,"status":"active","legalRequired":false})");
  EXPECT_EQ(IosAccess::fromJson(access.toJson()), access);
}

TEST(IosAccessTest, LegalAcceptanceIsOwedUnlessTheServiceSaysFalse) {
  // The rule leans towards asking: only the JSON literal false lifts the duty. The number 0 and
  // the text "false" still count as owed, and a wrong type here does not throw, unlike in the
  // members that the next test covers.
  const struct {
    const char* value;  // nullptr: the member is absent
    bool required;
  } cases[] = {
      {nullptr, true}, {"null", true},      {"false", false}, {"true", true},
      {"0", true},     {"\"false\"", true}, {"[]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    Json json = accessJson();
    // Erasing first makes the nullptr row a truly absent member; the "null" row puts the member
    // back with a JSON null, which is a separate case.
    json.erase("legalRequired");
    if (c.value) json["legalRequired"] = Json::parse(c.value);
    EXPECT_EQ(IosAccess::fromJson(json).legalRequired, c.required);
  }
}

TEST(IosAccessTest, RefusesAMissingOrMistypedRequiredMember) {
  // No value is converted: 1 is not a bool, and 3.0 is refused although it is whole, because the
  // parser yields a floating-point number for it. 9223372036854775808 is 2^63, one more than a
  // signed 64-bit integer holds; the parser keeps it as an unsigned integer, so it has to be
  // refused by range or it would wrap to a negative number of days.
  const struct {
    const char* member;
    const char* value;  // nullptr: removed
  } cases[] = {
      {"email", nullptr},    {"email", "7"},
      {"key", nullptr},      {"key", "null"},
      {"trial", "\"true\""}, {"trial", "1"},
      {"daysLeft", "3.0"},   {"daysLeft", "\"3\""},
      {"daysLeft", "null"},  {"daysLeft", "9223372036854775808"},
      {"status", "{}"},      {"status", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + (c.value ? c.value : "absent"));
    Json json = accessJson();
    if (c.value) {
      json[c.member] = Json::parse(c.value);
    } else {
      json.erase(c.member);
    }
    EXPECT_THROW(IosAccess::fromJson(json), core::TypeError);
  }
  EXPECT_THROW(IosAccess::fromJson(Json::array()), core::TypeError);
  // A negative day count is read as it stands. The object also has no legalRequired, whose absence
  // is no reason to refuse it.
  EXPECT_EQ(
      IosAccess::fromJson(
          Json::parse(R"({"email":"a@b.c","key":"k","trial":false,"daysLeft":-2,"status":"x"})"))
          .daysLeft,
      -2);
}

// A default-constructed input already carries both consents and both revisions, so callers pass
// NativeLegalInput{} as it is. The revision texts also appear in the supported row of the next
// test, so a change of either revision touches both tests.
TEST(NativeLegalTest, TheAcceptanceNamesTheAppsRevisions) {
  EXPECT_EQ(NativeLegalInput{}.toJson().dump(),
            R"({"dataConsent":true,"termsAccepted":true,)"
            R"("dataRevision":"data-v18/privacy-2026-10-26","termsRevision":"terms-2026-10-15"})");
}

TEST(NativeLegalTest, StatusIsSupportedOnlyForExactlyTheAppsRevisions) {
  // An absent or null revision reads as an empty string, and "required" has no influence on
  // supported(). An unknown revision such as data-v19 is kept and merely makes the status
  // unsupported. Both revisions must match, letter case included: "Terms-2026-10-15" fails
  // although the data revision is right.
  const struct {
    const char* reply;
    std::string data;
    std::string terms;
    bool supported;
  } cases[] = {
      {"{}", "", "", false},
      {R"({"dataRevision":null,"termsRevision":null,"required":true})", "", "", false},
      {R"({"dataRevision":"data-v18/privacy-2026-10-26","termsRevision":"terms-2026-10-15"})",
       "data-v18/privacy-2026-10-26", "terms-2026-10-15", true},
      {R"({"dataRevision":"data-v19/privacy-2027-01-01","termsRevision":"terms-2026-10-15"})",
       "data-v19/privacy-2027-01-01", "terms-2026-10-15", false},
      {R"({"dataRevision":"data-v18/privacy-2026-10-26","termsRevision":"Terms-2026-10-15"})",
       "data-v18/privacy-2026-10-26", "Terms-2026-10-15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto status = NativeLegalStatus::fromJson(Json::parse(c.reply));
    EXPECT_EQ(status.dataRevision, c.data);
    EXPECT_EQ(status.termsRevision, c.terms);
    EXPECT_EQ(status.supported(), c.supported);
  }
  // Null is tolerated above, but a number in place of the text is a type error and not an empty
  // revision.
  EXPECT_THROW(NativeLegalStatus::fromJson(Json::parse(R"({"dataRevision":18})")), core::TypeError);
}

TEST(AccountIdentifiersTest, AreSecureRandomBytesInLowerCaseHexadecimal) {
  const std::string receipt = newDeletionReceipt();
  // 64 digits stand for 32 random bytes; the key operation id below has 32 digits, so 16 bytes.
  EXPECT_EQ(receipt.size(), 64u);
  // isxdigit also accepts A to F, so upper case has to be ruled out separately.
  EXPECT_TRUE(std::all_of(receipt.begin(), receipt.end(),
                          [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_NE(newDeletionReceipt(), receipt);
  const std::string id = newKeyOperationId();
  EXPECT_TRUE(isKeyOperationId(id)) << id;
  EXPECT_NE(newKeyOperationId(), id);

  // Each byte is two digits, with a zero in front of values below 16.
  const SecureRandomSource counting = [](std::size_t count) {
    common::Bytes bytes(count);
    // For the 16 bytes asked for, i * 15 gives 0, 15, 30 and so on up to 225, written 00, 0f, 1e
    // up to e1. The pairs all differ, so a swapped, dropped or unpadded byte changes the text.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 15);
    return std::optional<common::Bytes>(bytes);
  };
  EXPECT_EQ(newKeyOperationId(counting), "000f1e2d3c4b5a69788796a5b4c3d2e1");
}

TEST(AccountIdentifiersTest, AFailingSourceFailsTheCall) {
  // A source can give nothing, give one byte less than asked (31 of 32 for a receipt, 15 of 16 for
  // an id) or hold no function at all. Each has to end in a DomainError, because a shortened or
  // padded value would look valid to the caller while being easier to guess or to repeat.
  const std::vector<std::pair<const char*, SecureRandomSource>> sources = {
      {"no bytes", [](std::size_t) { return std::optional<common::Bytes>(); }},
      {"too few bytes",
       [](std::size_t count) { return std::optional<common::Bytes>(common::Bytes(count - 1)); }},
      {"no source", SecureRandomSource()},
  };
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    EXPECT_THROW(newDeletionReceipt(source), core::DomainError);
    EXPECT_THROW(newKeyOperationId(source), core::DomainError);
  }
}

TEST(AccountIdentifiersTest, KeyOperationIdIsExactly32LowerCaseHexDigits) {
  // The rows sit just outside the rule: 31 digits, 33 digits, a final g, upper case and empty
  // text.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},  {"0123456789ABCDEF0123456789ABCDEF", false},
      {"0123456789abcdef0123456789abcde", false},  {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isKeyOperationId(c.text), c.valid) << c.text;
}

// A session with nothing under way: receipt, rotationId and rotationUrl are unset. The tests below
// fill them in or alter the encoded text.
SavedSession session() {
  return SavedSession{"token-1", IosAccess::fromJson(accessJson()), std::nullopt, std::nullopt,
                      std::nullopt};
}

TEST(SavedSessionTest, WritesTheMembersInOrderWithNulls) {
  const std::string access = accessJson().dump();
  // Unset members are written as null and not left out, so the encoded object has the same five
  // members whether or not something is pending.
  EXPECT_EQ(session().encode(), R"({"token":"token-1","access":)" + access +
                                    R"(,"receipt":null,"rotationId":null,"rotationUrl":null})");
  SavedSession full = session();
  full.receipt = std::string(64, 'a');
  full.rotationId = "0123456789abcdef0123456789abcdef";
  full.rotationUrl = QUrl("https://cat.example/app/AbCdEf_Gh-12345678");
  EXPECT_EQ(full.encode(), R"({"token":"token-1","access":)" + access + R"(,"receipt":")" +
                               std::string(64, 'a') +
                               R"(","rotationId":"0123456789abcdef0123456789abcdef",)"
                               R"("rotationUrl":"https://cat.example/app/AbCdEf_Gh-12345678"})");
  EXPECT_EQ(SavedSession::decode(full.encode()), full);
  EXPECT_EQ(SavedSession::decode(session().encode()), session());
}

TEST(SavedSessionTest, ReadsOnlyAWhollyValidSession) {
  // Returns the encoded session with one member changed. The value is JSON text, so a string needs
  // its own quotes inside the raw literal; "null" stores a JSON null, while nullptr removes the
  // member.
  const auto with = [](const char* member, const char* value) {
    Json json = Json::parse(session().encode());
    if (value) {
      json[member] = Json::parse(value);
    } else {
      json.erase(member);
    }
    return json.dump();
  };
  const struct {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"no rotationUrl", with("rotationUrl", nullptr), true},
      {"no receipt", with("receipt", nullptr), true},
      {"rotationUrl a URL", with("rotationUrl", R"("https://cat.example/app/k")"), true},
      {"rotationId upper case", with("rotationId", R"("0123456789ABCDEF0123456789ABCDEF")"), false},
      {"rotationId of 31 digits", with("rotationId", R"("0123456789abcdef0123456789abcde")"),
       false},
      {"rotationId a number", with("rotationId", "12"), false},
      {"rotationUrl not a URL", with("rotationUrl", R"("https://[::1")"), false},
      {"rotationUrl a number", with("rotationUrl", "1"), false},
      {"receipt an object", with("receipt", "{}"), false},
      {"no token", with("token", nullptr), false},
      {"token null", with("token", "null"), false},
      {"no access", with("access", nullptr), false},
      {"access a string", with("access", R"("x")"), false},
      {"access daysLeft 3.0",
       with("access", R"({"email":"a","key":"k","trial":true,"daysLeft":3.0,"status":"s"})"),
       false},
      {"not JSON", R"({"token":"token-1",)", false},
      {"an array", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readable) {
      EXPECT_NO_THROW(SavedSession::decode(c.text));
      continue;
    }
    // A try block is used instead of EXPECT_THROW because the message is examined too: the encoded
    // session holds the bearer token, and an error text must not repeat it. The parser's own
    // exception for the "not JSON" row has to be turned into a DomainError, otherwise it would
    // pass this catch and fail the test.
    try {
      SavedSession::decode(c.text);
      ADD_FAILURE() << "read";
    } catch (const core::DomainError& e) {
      EXPECT_EQ(std::string(e.what()).find("token-1"), std::string::npos) << e.what();
    }
  }
  // The table above already settles that this input is refused. Here the message is checked: it
  // names the part at fault and does not quote the id.
  try {
    SavedSession::decode(with("rotationId", R"("0123456789ABCDEF0123456789ABCDEF")"));
  } catch (const core::FormatError& e) {
    EXPECT_EQ(e.message(), "rotation identity");
  }
}

TEST(IosKeyOperationTest, ChecksStateIdAndAccess) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string other = "fedcba9876543210fedcba9876543210";
  const std::string access = accessJson().dump();
  // The state decides what else the reply must hold. not_found must come without an id, where null
  // counts as none, even if the caller expects one. The other known states need a well-formed id,
  // equal to the expected one if there is one, and completed also needs a full access. A state
  // outside these four, such as "done", is refused.
  const struct {
    std::string reply;
    std::optional<std::string> expected;
    const char* state;  // nullptr: refused with "server_error"
  } cases[] = {
      {R"({"state":"not_found"})", std::nullopt, "not_found"},
      {R"({"state":"not_found","operationId":null})", id, "not_found"},
      {R"({"state":"not_found","operationId":")" + id + "\"}", std::nullopt, nullptr},
      {R"({"state":"pending","operationId":")" + id + "\"}", std::nullopt, "pending"},
      {R"({"state":"pending","operationId":")" + id + "\"}", id, "pending"},
      {R"({"state":"pending","operationId":")" + id + "\"}", other, nullptr},
      {R"({"state":"failed","operationId":")" + id + "\"}", id, "failed"},
      {R"({"state":"done","operationId":")" + id + "\"}", std::nullopt, nullptr},
      {R"({"state":"pending"})", std::nullopt, nullptr},
      {R"({"state":"pending","operationId":"0123456789ABCDEF0123456789ABCDEF"})", std::nullopt,
       nullptr},
      {R"({"state":"completed","operationId":")" + id + R"(","access":)" + access + "}", id,
       "completed"},
      {R"({"state":"completed","operationId":")" + id + "\"}", id, nullptr},
      {R"({"state":"completed","operationId":")" + id + R"(","access":{"email":"a"}})", id,
       nullptr},
      {R"({"state":"completed","operationId":")" + other + R"(","access":)" + access + "}", id,
       nullptr},
      {R"({"operationId":")" + id + "\"}", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply + " expecting " + c.expected.value_or("none"));
    // All refusals look the same to the caller. The row whose access holds only an email would be
    // a TypeError if IosAccess were read alone; here it must arrive as an IosApiError, as another
    // type would escape this catch.
    if (!c.state) {
      try {
        IosKeyOperation::parse(Json::parse(c.reply), c.expected);
        ADD_FAILURE() << "accepted";
      } catch (const IosApiError& e) {
        EXPECT_EQ(e.error(), "server_error");
      }
      continue;
    }
    const auto operation = IosKeyOperation::parse(Json::parse(c.reply), c.expected);
    EXPECT_EQ(operation.state, c.state);
    EXPECT_EQ(operation.operationId.has_value(), std::string(c.state) != "not_found");
    EXPECT_EQ(operation.access.has_value(), std::string(c.state) == "completed");
  }
}

}  // namespace
}  // namespace qox::app
