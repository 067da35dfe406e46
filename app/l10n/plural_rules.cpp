/*
 * Chooses the plural category of a whole number for English and for Russian. Both choices work on
 * the absolute value, so -21 is judged as 21.
 */
#include "app/l10n/plural_rules.h"

namespace qox::app {

namespace {

// |n| without overflow for the most negative value.
std::uint64_t magnitude(std::int64_t n) {
  const auto bits = static_cast<std::uint64_t>(n);
  // Negating in unsigned arithmetic wraps where signed negation would overflow: the most negative
  // value gives 2^63.
  return n < 0 ? ~bits + 1 : bits;
}

}  // namespace

PluralCategory englishPluralCategory(std::int64_t n) {
  return magnitude(n) == 1 ? PluralCategory::one : PluralCategory::other;
}

PluralCategory russianPluralCategory(std::int64_t n) {
  const std::uint64_t value = magnitude(n);
  const std::uint64_t lastDigit = value % 10;
  const std::uint64_t lastTwo = value % 100;
  if (lastDigit == 1 && lastTwo != 11) return PluralCategory::one;
  // 22 passes both tests and is few; 12 ends in 2 as well but falls through to many.
  if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14)) {
    return PluralCategory::few;
  }
  return PluralCategory::many;
}

}  // namespace qox::app
