/*
 * Checks isOlderThan, which compares the epoch first and the sequence second, so epoch 2 sequence
 * 1 is older than epoch 3 sequence 0. Equal versions are not older, nor are versions whose catalog
 * ids differ, whatever their numbers.
 */
#include <gtest/gtest.h>

#include "core/catalog/catalog_version.h"

namespace qox::core {
namespace {

TEST(CatalogVersionTest, OrdersVersionsWithinOneSeriesOnly) {
  struct Case {
    CatalogVersion version, other;
    bool older;
  };
  const Case cases[] = {
      {{"a", 2, 1}, {"a", 3, 0}, true},  {{"a", 3, 5}, {"a", 3, 6}, true},
      {{"a", 3, 6}, {"a", 3, 6}, false}, {{"a", 3, 7}, {"a", 3, 6}, false},
      {{"a", 4, 0}, {"a", 3, 9}, false}, {{"a", 1, 1}, {"b", 9, 9}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.version.isOlderThan(c.other), c.older)
        << c.version.catalogId << c.version.securityEpoch << "." << c.version.catalogSequence
        << " vs " << c.other.catalogId << c.other.securityEpoch << "." << c.other.catalogSequence;
  }
}

}  // namespace
}  // namespace qox::core
