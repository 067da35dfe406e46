/*
 * Checks how a catalog document becomes an AppManifest, and which error a damaged document gives.
 * Most tests start from a fresh sampleCatalog, alter one place and read the result through
 * AppManifest::fromJson; readError, drop and set turn such an alteration into a table row. The
 * flag that marks a catalog as signed matters for the mirror sources, which an unsigned catalog
 * does not yield. The last tests cover the subscription block read by itself and the range of
 * sing-box versions that checkCompatibility accepts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/app_manifest.h"
#include "core/catalog/manifest_format_exception.h"
#include "core/catalog/singbox_compatibility.h"
#include "core/catalog/subscription_info.h"
#include "core/runtime/time_format.h"
#include "tests/core/catalog/test_catalog_key.h"

namespace qox::core {
namespace {

using testing::sampleCatalog;
using Json = nlohmann::ordered_json;
using Change = std::function<void(Json&)>;

// The error text of reading the changed sample, or none when it reads.
std::optional<std::string> readError(const Change& change, bool isSigned = false) {
  // Each call alters its own copy, so rows cannot affect one another.
  Json doc = sampleCatalog();
  change(doc);
  try {
    AppManifest::fromJson(doc, isSigned);
    return std::nullopt;
  } catch (const ManifestFormatException& e) {
    // Other exception types are not caught here, so they fail the test instead of passing for a
    // format error.
    return e.text();
  }
}

// Removes an object member by its key: for /locations/1/id the parent is /locations/1 and the key
// is id. For a top-level member such as /links the parent is the document itself. An array element
// cannot be removed this way, as erasing by key needs an object.
Change drop(const Json::json_pointer& at) {
  // The pointer is captured by value because the closure outlives the temporary it was made from.
  return [at](Json& doc) { doc[at.parent_pointer()].erase(at.back()); };
}
// Replaces the value at the pointer, or adds it when the last key is absent. Setting null is not
// the same as dropping the member, though the table expects both to be reported as missing.
Change set(const Json::json_pointer& at, Json value) {
  return [at, value](Json& doc) { doc[at] = value; };
}

TEST(AppManifestTest, ReadsTheSampleCatalog) {
  const auto manifest = AppManifest::fromJson(sampleCatalog());
  ASSERT_EQ(manifest.locations().size(), 2u);
  const Location& amsterdam = manifest.locations()[0];
  EXPECT_EQ(amsterdam.id, "nl-ams");
  EXPECT_EQ(amsterdam.name, "Amsterdam");
  EXPECT_EQ(amsterdam.countryCode, "NL");
  EXPECT_EQ(amsterdam.city, "Amsterdam");
  EXPECT_EQ(manifest.locations()[1].city, std::nullopt);
  EXPECT_EQ(manifest.profile().singboxVersion(), "1.13.2");
  // Compared with the sample as a whole, so the sing-box configuration must come through the
  // reader unchanged.
  EXPECT_EQ(manifest.profile().singbox(), sampleCatalog()["profile"]["singbox"]);
  ASSERT_NE(manifest.app().release(), nullptr);
  EXPECT_EQ(*manifest.app().release(), sampleCatalog()["app"]["release"]);
  EXPECT_TRUE(manifest.signedRefusals());
  EXPECT_TRUE(manifest.signedNotFound());
  EXPECT_TRUE(manifest.sources().empty()) << "an unsigned catalog has no mirror sources";
}

// Each row breaks or stretches one place, and the expected text names it by its path. The reader
// is lenient in places: the elements of links are not checked, a city of the wrong kind is no
// error, and the release may be absent. A whole number written as 3.0 is still refused as an
// integer, and times are limited to 8640000000000000 milliseconds either side of the epoch.
TEST(AppManifestTest, ChecksEveryBlockFieldByField) {
  using P = Json::json_pointer;
  // The text of the exception begins with its type name; its message, used further down, does not.
  const std::string kPrefix = "ManifestFormatException: manifest field error: ";
  struct Case {
    const char* name;
    Change change;
    std::optional<std::string> error;  // after the prefix; none: reads
  };
  const Case cases[] = {
      {"no links", drop(P("/links")), "links is missing"},
      {"no speedTest", drop(P("/speedTest")), "speedTest is missing"},
      {"links holding two numbers", set(P("/links"), {1, 2}), std::nullopt},
      {"links an object", set(P("/links"), Json::object()), "links is not a list"},
      {"schema a string", set(P("/schema"), "3"), "schema is not an integer"},
      {"schema a fraction", set(P("/schema"), 3.0), "schema is not an integer"},
      {"schema null", set(P("/schema"), nullptr), "schema is missing"},
      {"no subscription", drop(P("/subscription")), "subscription is missing"},
      {"status paused", set(P("/subscription/status"), "paused"),
       "unknown subscription status: paused"},
      {"status read before a missing link",
       [](Json& doc) {
         // Two faults are planted and just the first one met is reported, so this row fixes the
         // order: subscription status before links.
         doc["subscription"]["status"] = "paused";
         doc.erase("links");
       },
       "unknown subscription status: paused"},
      {"subscription expiresAt 0", set(P("/subscription/expiresAt"), 0), std::nullopt},
      {"no resetAt", drop(P("/subscription/resetAt")), "subscription.resetAt is missing"},
      {"resetAt at the earliest time", set(P("/subscription/resetAt"), -8640000000000000),
       std::nullopt},
      {"resetAt past the largest time", set(P("/subscription/resetAt"), 8640000000000001),
       "subscription.resetAt is not a time this client can represent"},
      {"up a string", set(P("/subscription/up"), "1"), "subscription.up is not an integer"},
      {"locations an object", set(P("/locations"), Json::object()), "locations is not a list"},
      {"no locations at all", set(P("/locations"), Json::array()), std::nullopt},
      {"a location that is a string", set(P("/locations/1"), "de"),
       "locations[1] is not an object"},
      {"a location without id", drop(P("/locations/1/id")), "locations[1].id is missing"},
      {"a numeric country code", set(P("/locations/0/countryCode"), 31),
       "locations[0].countryCode is not a string"},
      {"an outbound tag that is a number", set(P("/locations/0/outboundTags/1"), 2),
       "locations[0].outboundTags[1] is not a string"},
      {"an empty city", set(P("/locations/0/city"), ""), std::nullopt},
      {"a numeric city", set(P("/locations/0/city"), 5), std::nullopt},
      {"no singboxVersion", drop(P("/profile/singboxVersion")),
       "profile.singboxVersion is missing"},
      {"singbox a list", set(P("/profile/singbox"), Json::array()),
       "profile.singbox is not an object"},
      {"speedTest maxBytes a string", set(P("/speedTest/maxBytes"), "10"),
       "speedTest.maxBytes is not an integer"},
      {"no app minVersion", drop(P("/app/minVersion")), "app.minVersion is missing"},
      {"no release", drop(P("/app/release")), std::nullopt},
      {"a document that is a list", [](Json& doc) { doc = Json::array(); },
       "the document is not an object"},
  };
  for (const auto& c : cases) {
    const auto got = readError(c.change);
    if (c.error) {
      // An unexpected success fails here as well, since an empty optional never equals a string.
      EXPECT_EQ(got, kPrefix + *c.error) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
}

TEST(AppManifestTest, TheCityAndTheFlagsTakeOnlyTheirExactForms) {
  struct Case {
    Json value;
    bool flag;
  };
  // Nothing but the JSON value true sets a flag. Look-alikes such as "true" and 1 read as false
  // without an error.
  const Case flags[] = {
      {true, true}, {"true", false}, {1, false}, {false, false}, {nullptr, false}};
  for (const auto& c : flags) {
    Json doc = sampleCatalog();
    doc["signedRefusals"] = c.value;
    doc["signedNotFound"] = c.value;
    const auto manifest = AppManifest::fromJson(doc);
    EXPECT_EQ(manifest.signedRefusals(), c.flag) << c.value;
    EXPECT_EQ(manifest.signedNotFound(), c.flag) << c.value;
  }
  // An absent flag reads as false, just like null.
  Json doc = sampleCatalog();
  doc.erase("signedRefusals");
  EXPECT_FALSE(AppManifest::fromJson(doc).signedRefusals());
  // An empty city passes the reader but is handed out as no city, so callers need not handle an
  // empty name.
  doc["locations"][0]["city"] = "";
  EXPECT_EQ(AppManifest::fromJson(doc).locations()[0].city, std::nullopt);
}

// The list mixes good, bad and repeated entries to show that bad ones are passed over singly,
// order is kept, and neither a bad nor a repeated entry uses up one of the eight places.
TEST(AppManifestTest, ASignedCatalogKeepsAtMostEightDistinctWellFormedSources) {
  std::vector<std::string> valid;
  for (int i = 0; i < 12; ++i) valid.push_back("https://m" + std::to_string(i) + ".qox.test/app/");
  // The prefix has 19 characters and the final slash is one more, so 108 letters bring the address
  // to exactly 128, the longest accepted. The skipped list inserts one letter to reach 129.
  const std::string longest = "https://m.qox.test/" + std::string(128 - 20, 'a') + "/";
  ASSERT_EQ(longest.size(), 128u);
  const Json skipped = {
      "https://Mirror.qox.test/app/",                    // upper-case host
      "https://m.qox.test/app",                          // no final "/"
      "https://m.qox.test/app/?key=1",                   // a query
      longest.substr(0, 19) + "b" + longest.substr(19),  // 129 characters
      "http://m.qox.test/app/",                          // not https
      "https://m.qox.test:123456/",                      // a six-digit port
      "https://m.qox.test//",                            // an empty segment
      "https:///app/",                                   // no host
      7,                                                 // not a string
  };
  Json sources = Json::array();
  sources.push_back(valid[0]);
  for (const auto& s : skipped) sources.push_back(s);
  sources.push_back(valid[0]);  // repeated
  sources.push_back(longest);
  sources.push_back("https://m.qox.test:8443/");
  for (std::size_t i = 1; i < valid.size(); ++i) sources.push_back(valid[i]);

  Json doc = sampleCatalog();
  doc["sources"] = sources;
  // Of 24 entries, nine are malformed and one is a repeat, which leaves 14. The first eight of
  // these are valid[0], the longest address, the one with a port, and valid[1] to valid[5].
  const std::vector<std::string> expected = {valid[0], longest,  "https://m.qox.test:8443/",
                                             valid[1], valid[2], valid[3],
                                             valid[4], valid[5]};
  EXPECT_EQ(AppManifest::fromJson(doc, true).sources(), expected);
  EXPECT_TRUE(AppManifest::fromJson(doc, false).sources().empty());

  // A value that is not a list gives no sources and no error, unlike links, where it is refused.
  doc["sources"] = "https://m.qox.test/";
  EXPECT_TRUE(AppManifest::fromJson(doc, true).sources().empty());
}

TEST(AppManifestTest, OtherFailuresBecomeFieldErrors) {
  // A value the JSON library cannot hand out as asked surfaces as a format error too.
  Json doc = sampleCatalog();
  // This is 2^64 - 1, which the JSON library stores as an unsigned integer. It therefore passes as
  // an integer but does not fit the signed 64-bit range, which ends at 9223372036854775807.
  doc["subscription"]["up"] = 18446744073709551615u;
  try {
    AppManifest::fromJson(doc);
    FAIL() << "an integer beyond 64 signed bits was read";
  } catch (const ManifestFormatException& e) {
    EXPECT_EQ(e.message(),
              "manifest field error: subscription.up is outside the 64-bit integer range");
  }
}

TEST(SubscriptionInfoTest, ReadsTheSubscriptionBlock) {
  const auto info = SubscriptionInfo::fromJson(sampleCatalog()["subscription"]);
  EXPECT_EQ(info.name, "Personal");
  EXPECT_EQ(toString(info.status), "SubscriptionStatus.active");
  // The figure is 100 times 2^30, too large for 32 bits.
  EXPECT_EQ(info.total, 107374182400);
  EXPECT_EQ(info.expiresAt, fromEpochMillis(1798761600000));
  // The manifest reader insists on the resetAt member, so the empty result comes from the value
  // the sample holds there and not from a missing member.
  EXPECT_EQ(info.resetAt, std::nullopt);
}

// Only the major and minor numbers decide, the major first: 0.99 is too old despite its high minor
// number, and 2.0 too new despite its low one. The patch number is left out, so 1.14.9 suits an
// app at 1.14.0.
TEST(CheckCompatibilityTest, AcceptsOneTwelveUpToTheAppsMinorLine) {
  const std::string below = " is below the minimum supported version 1.12";
  // The expected texts quote the app's own version, so they and the upper limit have to move when
  // that version does.
  const std::string newer = " is newer than the app's 1.14.0";
  struct Case {
    const char* version;
    std::optional<std::string> message;
  };
  // A version needs at least two numeric parts, while a pre-release suffix after the patch is
  // tolerated. A major number too long for 64 bits is called unreadable, not newer.
  const Case cases[] = {
      {"1.12.0", std::nullopt},
      {"1.13.5", std::nullopt},
      {"1.14.9", std::nullopt},
      {"1.14", std::nullopt},
      {"1.13.0-beta.2", std::nullopt},
      {"1.11.9", "manifest sing-box version 1.11.9" + below},
      {"0.99", "manifest sing-box version 0.99" + below},
      {"1.15.0", "manifest sing-box version 1.15.0" + newer},
      {"2.0", "manifest sing-box version 2.0" + newer},
      {"1", R"(unreadable sing-box version: manifest="1" app="1.14.0")"},
      {"1.x", R"(unreadable sing-box version: manifest="1.x" app="1.14.0")"},
      {"", R"(unreadable sing-box version: manifest="" app="1.14.0")"},
      {"1.-2", R"(unreadable sing-box version: manifest="1.-2" app="1.14.0")"},
      {"99999999999999999999.1",
       R"(unreadable sing-box version: manifest="99999999999999999999.1" app="1.14.0")"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkCompatibility(c.version), c.message) << c.version;
}

}  // namespace
}  // namespace qox::core
