/*
 * Pins three rules of the location list: the order of its rows, the outbound tags that count as
 * backup route, and the tag a row selects when it is chosen. The tests run tables of cases and
 * compare plain id or tag lists, with SCOPED_TRACE naming the case that failed. Manifests are
 * built from JSON through AppManifest::fromJson, so the tag lookup works on a parsed profile. The
 * tag choice takes its backup set as an argument and is tested apart from that lookup.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/features/location/location_choice.h"
#include "core/catalog/app_manifest.h"

namespace qox::app {
namespace {

using core::Location;
using Json = nlohmann::ordered_json;

// The country code is fixed and the city left empty, since the cases here differ by id, tags and
// name alone.
Location at(std::string id, std::vector<std::string> tags = {"out"}, std::string name = "Server") {
  return Location{std::move(id), std::move(name), "DE", std::move(tags), std::nullopt};
}

// Keeps order and duplicates, so a location shown twice or in the wrong place fails the
// comparison.
std::vector<std::string> ids(const std::vector<Location>& locations) {
  std::vector<std::string> out;
  for (const auto& location : locations) out.push_back(location.id);
  return out;
}

// Favourites lead in the order of the favourites list, then the rest follows in catalog order.
// With catalog x, y and favourites gone, y, the unknown id is skipped, y moves up and x follows.
TEST(LocationChoiceTest, FavouritesComeFirstInTheirOwnOrder) {
  const struct {
    const char* what;
    std::vector<Location> catalog;
    std::vector<std::string> favorites;
    std::vector<std::string> rows;
  } cases[] = {
      {"no favourites", {at("x"), at("y"), at("z")}, {}, {"x", "y", "z"}},
      {"favourites [y, x]", {at("x"), at("y"), at("z")}, {"y", "x"}, {"y", "x", "z"}},
      {"a favourite the catalog no longer has", {at("x"), at("y")}, {"gone", "y"}, {"y", "x"}},
      {"only unknown favourites", {at("x"), at("y")}, {"gone"}, {"x", "y"}},
      {"an id listed twice among the favourites", {at("x"), at("y")}, {"y", "y"}, {"y", "x"}},
      {"an empty catalog", {}, {"x"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids(orderedLocations(c.catalog, c.favorites)), c.rows);
  }
}

// Two locations share the id x. As a favourite, x yields one row, taken from the later entry, and
// neither entry appears again among the rest.
TEST(LocationChoiceTest, AFavouriteIdSharedByTwoLocationsShowsTheLaterOneOnce) {
  const std::vector<Location> catalog = {at("x", {"a"}, "First"), at("y"),
                                         at("x", {"b"}, "Second")};
  const auto favourite = orderedLocations(catalog, {"x"});
  ASSERT_EQ(ids(favourite), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(favourite[0].name, "Second");
  // Not a favourite: both stand in catalog order.
  EXPECT_EQ(ids(orderedLocations(catalog, {})), (std::vector<std::string>{"x", "y", "x"}));
}

// A catalog whose profile has the given sing-box object.
std::shared_ptr<const core::AppManifest> catalogWith(Json singbox) {
  Json doc = Json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 0, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [],
    "profile": {"singboxVersion": "1.13.2", "singbox": {}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 1048576},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"},
    "signedRefusals": false,
    "signedNotFound": false
  })");
  // The cases differ in this object alone; the other fields are there for fromJson to parse.
  doc["profile"]["singbox"] = std::move(singbox);
  return std::make_shared<const core::AppManifest>(core::AppManifest::fromJson(doc));
}

// The result joins the tags of hysteria2 outbounds with the strings in qox_fallback. In the third
// case de-h and nl-h come from the outbounds and de-2 from the marks; the number 7 is skipped, and
// de-h, found in both, counts once.
TEST(LocationChoiceTest, BackupRouteTagsAreTheHysteriaExitsAndTheMarkedOnes) {
  const struct {
    const char* what;
    const char* singbox;
    std::set<std::string> tags;
  } cases[] = {
      {"no outbounds list: the marked tags are not added either",
       R"({"qox_fallback": ["m-1"]})",
       {}},
      {"outbounds not a list", R"({"outbounds": {"type": "hysteria2"}, "qox_fallback": ["m"]})", {}},
      {"hysteria2 exits and marked tags",
       R"({"outbounds": [{"type": "vless", "tag": "de-1"}, {"type": "hysteria2", "tag": "de-h"},
                         {"type": "hysteria2", "tag": "nl-h"}],
           "qox_fallback": ["de-2", 7, "de-h"]})",
       {"de-h", "nl-h", "de-2"}},
      {"entries that are no objects, tags that are no strings",
       R"({"outbounds": ["hysteria2", {"type": "hysteria2", "tag": 5},
                         {"type": "hysteria2"}, {"type": "hysteria2", "tag": "ok"}]})",
       {"ok"}},
      {"a list without backup exits", R"({"outbounds": []})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto manifest = catalogWith(Json::parse(c.singbox));
    EXPECT_EQ(backupRouteTags(manifest.get()), c.tags);
  }
  // A null manifest is accepted and gives an empty set.
  EXPECT_TRUE(backupRouteTags(nullptr).empty());
}

// The first tag outside the backup set wins: de-h and de-2 are passed over for de-3. If every tag
// is in the set, the first one is taken after all, and a location without tags falls back to
// "auto".
TEST(LocationChoiceTest, ARowSelectsItsFirstExitOffTheBackupRoute) {
  const std::set<std::string> backup = {"de-h", "de-2", "nl-h"};
  const struct {
    const char* what;
    std::vector<std::string> tags;
    const char* selects;
  } cases[] = {
      {"first tag usable", {"de-1", "de-h"}, "de-1"},
      {"backup tags before the usable one", {"de-h", "de-2", "de-3"}, "de-3"},
      {"all tags on the backup route", {"nl-h", "de-h"}, "nl-h"},
      {"no tags", {}, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(locationTag(at("x", c.tags), backup), c.selects);
  }
}

}  // namespace
}  // namespace qox::app
