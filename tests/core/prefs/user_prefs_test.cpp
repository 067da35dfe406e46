/*
 * Pins how user preferences are read from stored JSON, written back, copied and toggled, and how
 * the interface language is chosen. Reading never fails as a whole: text that is no JSON object
 * gives the defaults, and one bad member falls back alone. The values are compared whole, so a
 * change to one field that disturbs another shows up.
 */
#include <gtest/gtest.h>

#include "core/prefs/user_prefs.h"

namespace qox::core {
namespace {

// The default language is unset, and an unset language is left out of the JSON rather than written
// as null.
const char* kDefaultsJson =
    R"({"location":"auto","favorites":[],"motion":true,"ruDirect":true,"dataConsent":false})";

TEST(UserPrefsTest, UnusableStoredTextGivesTheDefaults) {
  // Three kinds of bad input: nothing stored, text that does not parse ("{"), and valid JSON that
  // is not an object ("42", "[]").
  const std::optional<QString> inputs[] = {std::nullopt, "",   "[]",    "null",
                                           "{",          "42", "\"x\"", "{\"location\":"};
  for (const auto& input : inputs) {
    EXPECT_EQ(UserPrefs::fromJson(input), UserPrefs::defaults())
        << input.value_or("<none>").toStdString();
  }
  EXPECT_EQ(UserPrefs::defaults().toJson(), kDefaultsJson);
}

// No type is coerced: "ruDirect":0 stays true and "dataConsent":"true" stays false, each being the
// default. Favorites are filtered item by item, so ["a",1,"b","a"] loses the number and the repeat
// and gives a, b.
TEST(UserPrefsTest, ReadsEachMemberForgivingly) {
  struct Case {
    const char* json;
    std::optional<QString> language;
    QString location;
    QStringList favorites;
    bool motion, ruDirect, dataConsent;
  } cases[] = {
      {R"({"language":"de"})", std::nullopt, "auto", {}, true, true, false},
      {R"({"language":"ru"})", "ru", "auto", {}, true, true, false},
      {R"({"language":"EN"})", std::nullopt, "auto", {}, true, true, false},
      {R"({"language":7})", std::nullopt, "auto", {}, true, true, false},
      {R"({"location":""})", std::nullopt, "auto", {}, true, true, false},
      {R"({"location":5})", std::nullopt, "auto", {}, true, true, false},
      {R"({"location":"de-fra"})", std::nullopt, "de-fra", {}, true, true, false},
      {R"({"favorites":["a",1,"b","a"]})", std::nullopt, "auto", {"a", "b"}, true, true, false},
      {R"({"favorites":"a"})", std::nullopt, "auto", {}, true, true, false},
      {R"({"motion":"no","ruDirect":0,"dataConsent":"true"})",
       std::nullopt,
       "auto",
       {},
       true,
       true,
       false},
      {R"({"motion":false,"ruDirect":false,"dataConsent":true})",
       std::nullopt,
       "auto",
       {},
       false,
       false,
       true},
      {R"({"unknown":1,"language":"en","location":"nl"})", "en", "nl", {}, true, true, false},
  };
  for (const auto& c : cases) {
    const auto prefs = UserPrefs::fromJson(QString(c.json));
    EXPECT_EQ(prefs,
              UserPrefs(c.language, c.location, c.favorites, c.motion, c.ruDirect, c.dataConsent))
        << c.json;
  }
}

TEST(UserPrefsTest, WritesOneCompactObjectThatReadsBackTheSame) {
  const UserPrefs prefs("ru", QString::fromUtf8("мск"), {"a", "b"}, false, false, true);
  EXPECT_EQ(prefs.toJson().toStdString(),
            R"({"language":"ru","location":"мск","favorites":["a","b"],"motion":false,)"
            R"("ruDirect":false,"dataConsent":true})");
  EXPECT_EQ(UserPrefs::fromJson(prefs.toJson()), prefs);
}

// An omitted field means "keep", which differs from an empty one: QStringList{} clears the
// favorites, while the omitted motion stays false.
TEST(UserPrefsTest, CopyWithChangesOnlyWhatIsGiven) {
  const UserPrefs prefs("en", "nl", {"x"}, false, true, false);
  const auto moved = prefs.copyWith({.location = "auto"});
  EXPECT_EQ(moved, UserPrefs("en", "auto", {"x"}, false, true, false));
  const auto all = prefs.copyWith({.language = "ru",
                                   .location = "de",
                                   .favorites = QStringList{},
                                   .ruDirect = false,
                                   .dataConsent = true});
  EXPECT_EQ(all, UserPrefs("ru", "de", {}, false, false, true));  // motion kept
  EXPECT_EQ(prefs.copyWith({}), prefs);
}

TEST(UserPrefsTest, ToggleFavoriteAddsAtTheEndAndRemovesEveryOccurrence) {
  const UserPrefs start(std::nullopt, "auto", {"a", "b"}, true, true, false);
  const auto added = start.toggleFavorite("c");
  EXPECT_EQ(added.favorites(), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(added.toggleFavorite("c"), start);
  // A list that already holds "a" twice must lose both at once; removing just the first would
  // leave "a" still a favorite after the toggle.
  const UserPrefs twice(std::nullopt, "auto", {"a", "b", "a"}, true, true, false);
  EXPECT_EQ(twice.toggleFavorite("a").favorites(), QStringList{"b"});
}

// Only the first system language is looked at: {"uk", "ru"} gives "en", although "ru" comes
// second. A stored choice wins over the system list.
TEST(AppLanguageTest, StoredThenFirstSystemLanguageThenEnglish) {
  struct Case {
    std::optional<QString> stored;
    QStringList system;
    const char* expected;
  } cases[] = {
      {std::nullopt, {"ru", "en"}, "ru"},
      {std::nullopt, {"en", "ru"}, "en"},
      {std::nullopt, {}, "en"},
      {"en", {"ru"}, "en"},
      {"ru", {"en"}, "ru"},
      {std::nullopt, {"uk", "ru"}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(appLanguage(c.stored, c.system), c.expected);
}

}  // namespace
}  // namespace qox::core
