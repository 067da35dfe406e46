/*
 * Pins down the stored JSON form of a SubscriptionRecord, which must stay readable across program
 * runs. Malformed inputs check that fromJson() reports the first check that fails, valid ones that
 * each kind is read and written back with exact keys, order and text. Further tests cover
 * equality, hashing, url() and the fixed wording of the store errors, which the provider passes on
 * in its snapshots.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/subscription/subscription_record.h"
#include "core/subscription/subscription_record_corrupt.h"
#include "core/subscription/subscription_store_conflict.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/support/json_keys.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using qox::testing::keysOf;

const QUrl kUrl("https://cat.example/app/k3y");

// One malformed input and the check expected to reject it. The name becomes part of the test's
// name, so it must be unique and free of spaces or punctuation, and what is compared in full, not
// as a prefix.
struct CorruptCase {
  const char* name;
  const char* json;
  const char* what;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CorruptCase. It keeps failure output down to the case name.
void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }

class RecordCorruptTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(RecordCorruptTest, NamesTheFirstFailedCheck) {
  const auto& c = GetParam();
  // FAIL() returns from the test and throws nothing, so the catch block cannot hide it. An
  // exception of any other type is not caught here and fails the test as well.
  try {
    SubscriptionRecord::fromJson(Json::parse(c.json));
    FAIL() << "read as a record";
  } catch (const SubscriptionRecordCorrupt& e) {
    EXPECT_EQ(e.failedCheck(), c.what);
    EXPECT_EQ(e.text(), std::string("subscription record unreadable: ") + c.what);
  }
}

// Several inputs are wrong in more than one place to fix the order of the checks: schema, then
// revision, then state, then the fields of that state. SchemaText has three bad fields and must
// report the schema. For an active record the order is url, raw, floor, while a legacy one checks
// candidate before url. A missing schema or state is reported as null. RevisionTooLarge is one
// above the largest signed 64-bit integer and must be refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Checks, RecordCorruptTest,
    ::testing::Values(
        CorruptCase{"SchemaMissing", R"({"revision":0,"state":"empty"})", "schema null"},
        CorruptCase{"SchemaTwo", R"({"schema":2,"revision":0,"state":"empty"})", "schema 2"},
        CorruptCase{"SchemaText", R"({"schema":"1","revision":-1,"state":"x"})", "schema \"1\""},
        CorruptCase{"SchemaBeforeRevision", R"({"schema":2,"revision":-1})", "schema 2"},
        CorruptCase{"RevisionNegative", R"({"schema":1,"revision":-1,"state":"empty"})",
                    "revision"},
        CorruptCase{"RevisionFraction", R"({"schema":1,"revision":2.5,"state":"empty"})",
                    "revision"},
        CorruptCase{"RevisionMissing", R"({"schema":1,"state":"empty"})", "revision"},
        CorruptCase{"RevisionTooLarge",
                    R"({"schema":1,"revision":9223372036854775808,"state":"empty"})", "revision"},
        CorruptCase{"RevisionBeforeState", R"({"schema":1,"revision":"1","state":"bogus"})",
                    "revision"},
        CorruptCase{"StateUnknown", R"({"schema":1,"revision":0,"state":"gone"})",
                    "state \"gone\""},
        CorruptCase{"StateMissing", R"({"schema":1,"revision":0})", "state null"},
        CorruptCase{"StateNumber", R"({"schema":1,"revision":0,"state":3})", "state 3"},
        CorruptCase{"ActiveWithoutUrlAndRaw", R"({"schema":1,"revision":0,"state":"active"})",
                    "url"},
        CorruptCase{"ActiveRawNotText",
                    R"({"schema":1,"revision":0,"state":"active","url":"https://a.example/",
                        "raw":{},"floor":7})",
                    "raw"},
        CorruptCase{"ActiveFloorWithoutSequence",
                    R"({"schema":1,"revision":0,"state":"active","url":"https://a.example/",
                        "raw":"{}","floor":{"catalogId":"a","securityEpoch":1}})",
                    "floor"},
        CorruptCase{"ActiveFloorIdNotText",
                    R"({"schema":1,"revision":0,"state":"active","url":"https://a.example/",
                        "raw":"{}","floor":{"catalogId":1,"securityEpoch":1,
                        "catalogSequence":1}})",
                    "floor"},
        CorruptCase{"ActiveFloorEpochFraction",
                    R"({"schema":1,"revision":0,"state":"active","url":"https://a.example/",
                        "raw":"{}","floor":{"catalogId":"a","securityEpoch":1.5,
                        "catalogSequence":1}})",
                    "floor"},
        CorruptCase{"ActiveFloorNotObject",
                    R"({"schema":1,"revision":0,"state":"active","url":"https://a.example/",
                        "raw":"{}","floor":"a"})",
                    "floor"},
        CorruptCase{"PendingUrlNumber",
                    R"({"schema":1,"revision":0,"state":"pending_locator","url":5})", "url"},
        CorruptCase{"PendingUrlWithoutScheme",
                    R"({"schema":1,"revision":0,"state":"pending_locator","url":"app/k3y"})",
                    "url"},
        CorruptCase{"PendingUrlUnparsable",
                    R"({"schema":1,"revision":0,"state":"pending_locator",
                        "url":"https://a b.example/"})",
                    "url"},
        CorruptCase{"LegacyCandidateBeforeUrl",
                    R"({"schema":1,"revision":0,"state":"legacy_pending","url":7,
                        "candidate":3})",
                    "candidate"},
        CorruptCase{"LegacyUrlMissing",
                    R"({"schema":1,"revision":0,"state":"legacy_pending","candidate":null})",
                    "url"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubscriptionRecordTest, ReadsEachKind) {
  // The unknown key "extra" is ignored and does not make the record corrupt.
  const auto empty = SubscriptionRecord::fromJson(
      Json::parse(R"({"schema":1,"revision":0,"state":"empty","extra":true})"));
  EXPECT_EQ(empty, SubscriptionRecord(0, NoSubscription{}));

  const auto pending = SubscriptionRecord::fromJson(Json::parse(
      R"({"schema":1,"revision":4,"state":"pending_locator","url":"https://cat.example/app/k3y"})"));
  EXPECT_EQ(pending, SubscriptionRecord(4, PendingSubscriptionLink{kUrl}));

  // A missing candidate reads as nullopt. The link's scheme is not judged at this level either,
  // only that there is one.
  const auto legacy = SubscriptionRecord::fromJson(
      Json::parse(R"({"schema":1,"revision":0,"state":"legacy_pending","url":"qox://x"})"));
  EXPECT_EQ(legacy, SubscriptionRecord(0, LegacySubscription{QUrl("qox://x"), std::nullopt}));

  // The schema is compared as a number, so 1.0 is accepted as 1. The raw body is a JSON string
  // that happens to contain JSON, and it has to come back as that text, not as a parsed object.
  const auto active = SubscriptionRecord::fromJson(Json::parse(
      R"({"schema":1.0,"revision":7,"state":"active","url":"https://cat.example/app/k3y",
          "raw":"{\"a\":1}","floor":{"catalogId":"a","securityEpoch":3,"catalogSequence":9}})"));
  EXPECT_EQ(active, SubscriptionRecord(
                        7, ActiveSubscription{kUrl, R"({"a":1})", CatalogVersion{"a", 3, 9}}));

  // A null floor is valid and means none, unlike a floor of the wrong shape. The body "x" is not
  // JSON, which shows that reading a record does not decode the catalog in it.
  const auto unfloored = SubscriptionRecord::fromJson(Json::parse(
      R"({"schema":1,"revision":7,"state":"active","url":"https://cat.example/app/k3y",
          "raw":"x","floor":null})"));
  EXPECT_EQ(unfloored.as<ActiveSubscription>()->floor, std::nullopt);
}

// The keys are listed apart from the full text so that a wrong or reordered key shows up by name
// before the whole strings are compared.
struct WrittenCase {
  const char* name;
  SubscriptionRecord record;
  std::vector<std::string> keys;
  const char* json;
};

TEST(SubscriptionRecordTest, WritesTheKeysOfEachKindInOrderAndReadsThemBack) {
  // Absent optional values are written as null and not left out, so a kind has the same keys
  // whatever it holds: see "candidate" in the legacy case and "floor" in the last one.
  const std::vector<WrittenCase> cases = {
      {"empty",
       SubscriptionRecord(0, NoSubscription{}),
       {"schema", "revision", "state"},
       R"({"schema":1,"revision":0,"state":"empty"})"},
      {"pending",
       SubscriptionRecord(2, PendingSubscriptionLink{kUrl}),
       {"schema", "revision", "state", "url"},
       R"({"schema":1,"revision":2,"state":"pending_locator","url":"https://cat.example/app/k3y"})"},
      {"legacy",
       SubscriptionRecord(0, LegacySubscription{kUrl, std::nullopt}),
       {"schema", "revision", "state", "url", "candidate"},
       R"({"schema":1,"revision":0,"state":"legacy_pending","url":"https://cat.example/app/k3y",)"
       R"("candidate":null})"},
      {"active",
       SubscriptionRecord(9, ActiveSubscription{kUrl, "body", CatalogVersion{"a", 1, 2}}),
       {"schema", "revision", "state", "url", "raw", "floor"},
       R"({"schema":1,"revision":9,"state":"active","url":"https://cat.example/app/k3y",)"
       R"("raw":"body","floor":{"catalogId":"a","securityEpoch":1,"catalogSequence":2}})"},
      {"active without floor",
       SubscriptionRecord(9, ActiveSubscription{kUrl, "", std::nullopt}),
       {"schema", "revision", "state", "url", "raw", "floor"},
       R"({"schema":1,"revision":9,"state":"active","url":"https://cat.example/app/k3y",)"
       R"("raw":"","floor":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json written = c.record.toJson();
    EXPECT_EQ(keysOf(written), c.keys);
    // The comparison is on exact text, which works because ordered_json keeps keys in the order
    // they were inserted.
    EXPECT_EQ(written.dump(), c.json);
    // Parsing the dumped text again, and not reusing the Json value, takes the round trip through
    // the form that is really stored.
    EXPECT_EQ(SubscriptionRecord::fromJson(Json::parse(written.dump())), c.record);
  }
}

TEST(SubscriptionRecordTest, EqualityAndHashFollowKindRevisionAndFields) {
  const SubscriptionRecord active(1, ActiveSubscription{kUrl, "raw", CatalogVersion{"a", 1, 1}});
  // withRevision() returns a changed copy: active itself keeps revision 1, as the next line relies
  // on.
  EXPECT_NE(active, active.withRevision(2));
  EXPECT_EQ(active.withRevision(2).withRevision(1), active);
  // The fields are equal although the revisions differ, so the inequality above comes from the
  // revision alone.
  EXPECT_EQ(*active.withRevision(5).as<ActiveSubscription>(), *active.as<ActiveSubscription>());
  EXPECT_NE(active, SubscriptionRecord(1, ActiveSubscription{kUrl, "raw", std::nullopt}));
  EXPECT_NE(active,
            SubscriptionRecord(1, ActiveSubscription{kUrl, "raw", CatalogVersion{"a", 1, 2}}));
  // Revision and URL are the same in both, so the kind alone has to make them unequal.
  EXPECT_NE(SubscriptionRecord(1, PendingSubscriptionLink{kUrl}),
            SubscriptionRecord(1, LegacySubscription{kUrl, std::nullopt}));
  // An absent candidate and an empty one are different values and must not be merged.
  EXPECT_NE(SubscriptionRecord(1, LegacySubscription{kUrl, std::nullopt}),
            SubscriptionRecord(1, LegacySubscription{kUrl, ""}));
  EXPECT_EQ(SubscriptionRecord(1, PendingSubscriptionLink{QUrl("https://cat.example/app/k3y")}),
            SubscriptionRecord(1, PendingSubscriptionLink{kUrl}));

  // Both elements are equal, so the set keeps one. That works only if equal records also hash
  // alike, which the next check repeats for a record without fields.
  const std::unordered_set<SubscriptionRecord> set = {active, active.withRevision(1)};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(std::hash<SubscriptionRecord>{}(SubscriptionRecord(3, NoSubscription{})),
            std::hash<SubscriptionRecord>{}(SubscriptionRecord(3, NoSubscription{})));
}

TEST(SubscriptionRecordTest, UrlIsAbsentOnlyForNoSubscription) {
  EXPECT_EQ(SubscriptionRecord(0, NoSubscription{}).url(), std::nullopt);
  // A legacy record gives its link even without a candidate, so a caller can fetch whether or not
  // there is something to show.
  EXPECT_EQ(SubscriptionRecord(0, LegacySubscription{kUrl, std::nullopt}).url(), kUrl);
}

TEST(SubscriptionStoreErrorsTest, PrintTheirFixedTexts) {
  // Either side may be absent, when no record was expected or none was found, and is then printed
  // as null instead of a number.
  EXPECT_EQ(SubscriptionStoreConflict(3, std::nullopt).text(),
            "subscription store: record moved on (expected revision 3, found null)");
  EXPECT_EQ(SubscriptionStoreConflict(std::nullopt, 4).text(),
            "subscription store: record moved on (expected revision null, found 4)");
  EXPECT_EQ(SubscriptionStoreException("write", "EACCES").text(),
            "subscription store: write refused (EACCES)");
  // An empty error code still leaves the parentheses in place, so the shape of the text does not
  // depend on the code.
  EXPECT_EQ(SubscriptionStoreException("read", "").text(), "subscription store: read refused ()");
}

}  // namespace
}  // namespace qox::core
