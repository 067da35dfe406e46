/*
 * Builds the conflict's text from the two revisions and keeps both as values for the handler.
 */
#include "core/subscription/subscription_store_conflict.h"

#include <string>

namespace qox::core {
namespace {

std::string revisionText(std::optional<std::int64_t> revision) {
  // Revision 0 is a real revision and prints as "0"; only a missing one prints as null.
  return revision ? std::to_string(*revision) : "null";
}

}  // namespace

SubscriptionStoreConflict::SubscriptionStoreConflict(std::optional<std::int64_t> expected,
                                                     std::optional<std::int64_t> found)
    : DomainError("subscription store", "record moved on (expected revision " +
                                            revisionText(expected) + ", found " +
                                            revisionText(found) + ")"),
      _expected(expected),
      _found(found) {}

}  // namespace qox::core
