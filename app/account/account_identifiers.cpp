/*
 * Makes hexadecimal identifiers from a random source and checks their form. Each byte becomes two
 * digits, so 16 bytes give the 32 characters isKeyOperationId asks for.
 */
#include "app/account/account_identifiers.h"

#include <algorithm>

#include "core/runtime/domain_error.h"

namespace qox::app {
namespace {

std::string randomHex(const SecureRandomSource& random, std::size_t count) {
  std::optional<common::Bytes> bytes;
  // An empty function is not called; it ends in the same DomainError as a failed source.
  if (random) bytes = random(count);
  if (!bytes || bytes->size() != count) {
    throw core::DomainError("RandomSourceError", "the secure random source failed");
  }
  return common::toHex(*bytes);
}

}  // namespace

std::string newDeletionReceipt(const SecureRandomSource& random) { return randomHex(random, 32); }

std::string newKeyOperationId(const SecureRandomSource& random) { return randomHex(random, 16); }

bool isKeyOperationId(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace qox::app
