#pragma once

#include <cstdint>

namespace qox::app {

// Plural categories of whole numbers, as the Unicode plural rules name them.
enum class PluralCategory { one, few, many, other };

// English: "one" for 1 (and -1), "other" for every other number.
PluralCategory englishPluralCategory(std::int64_t n);

// Russian: "one" when the last digit is 1 but the last two are not 11 (1, 21, 101); "few" when
// the last digit is 2 to 4 but the last two are not 12 to 14 (2, 23, 104); "many" for the rest
// (0, 5 to 20, 25, 111). Negative numbers take the category of their absolute value.
PluralCategory russianPluralCategory(std::int64_t n);

}  // namespace qox::app
