/*
 * Checks the plural category chosen for a number in Russian and English, and then the "days left"
 * texts built from it. The categories are tested on their own first, so a wrong word in the last
 * test can be told from a wrong rule.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "app/l10n/plural_rules.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

// An ending of 11 to 14 gives many and outweighs the last digit: 111 is many though 101 is one,
// and 112 is many though 122 is few. The sign does not count, so -3 is few. The smallest 64-bit
// value is included because its absolute value does not fit the type.
TEST(PluralRulesTest, RussianCategoriesFollowTheLastTwoDigits) {
  using P = PluralCategory;
  const struct {
    std::int64_t n;
    PluralCategory category;
  } cases[] = {
      {0, P::many},   {1, P::one},
      {2, P::few},    {3, P::few},
      {4, P::few},    {5, P::many},
      {10, P::many},  {11, P::many},
      {12, P::many},  {13, P::many},
      {14, P::many},  {15, P::many},
      {20, P::many},  {21, P::one},
      {22, P::few},   {24, P::few},
      {25, P::many},  {100, P::many},
      {101, P::one},  {111, P::many},
      {112, P::many}, {114, P::many},
      {122, P::few},  {1001, P::one},
      {-1, P::one},   {-3, P::few},
      {-11, P::many}, {std::numeric_limits<std::int64_t>::min(), P::many},  // ...808
  };
  for (const auto& c : cases) {
    EXPECT_EQ(russianPluralCategory(c.n), c.category) << c.n;
  }
}

// Zero takes the plural form, and 21 does too, unlike in Russian; -1 counts as one.
TEST(PluralRulesTest, EnglishHasOneOnlyForOne) {
  for (const std::int64_t n : {0, 2, 11, 21, 101}) {
    EXPECT_EQ(englishPluralCategory(n), PluralCategory::other) << n;
  }
  EXPECT_EQ(englishPluralCategory(1), PluralCategory::one);
  EXPECT_EQ(englishPluralCategory(-1), PluralCategory::one);
}

// 21 ends in 1 but not in 11 and takes "день"; 112 ends in 12 and takes "дней" despite its last
// digit.
TEST(PluralRulesTest, DaysLeftTakesThePluralFormOfTheNumber) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  const struct {
    std::int64_t n;
    const char* english;
    const char* russian;
  } cases[] = {
      {1, "1 day left", "Осталось 1 день"},     {2, "2 days left", "Осталось 2 дня"},
      {3, "3 days left", "Осталось 3 дня"},     {5, "5 days left", "Осталось 5 дней"},
      {11, "11 days left", "Осталось 11 дней"}, {21, "21 days left", "Осталось 21 день"},
      {24, "24 days left", "Осталось 24 дня"},  {112, "112 days left", "Осталось 112 дней"},
      {0, "0 days left", "Осталось 0 дней"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en.daysLeft(c.n), QString::fromUtf8(c.english));
    EXPECT_EQ(ru.daysLeft(c.n), QString::fromUtf8(c.russian));
  }
}

}  // namespace
}  // namespace qox::app
