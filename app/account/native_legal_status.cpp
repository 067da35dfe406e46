/*
 * Reads the required document revisions from a reply and compares them with the ones built into
 * the app.
 */
#include "app/account/native_legal_status.h"

#include "app/account/native_legal_input.h"
#include "core/catalog/json_access.h"

namespace qox::app {
namespace {

std::string revision(const nlohmann::ordered_json& reply, const char* key) {
  return core::json_access::optionalString(reply, key, "legal status").value_or("");
}

}  // namespace

NativeLegalStatus NativeLegalStatus::fromJson(const nlohmann::ordered_json& reply) {
  NativeLegalStatus status;
  status.dataRevision = revision(reply, "dataRevision");
  status.termsRevision = revision(reply, "termsRevision");
  return status;
}

// Compared as exact text, with no notion of newer or older. A revision missing from the reply was
// read as empty and so never matches.
bool NativeLegalStatus::supported() const {
  return dataRevision == NativeLegalInput::kDataRevision &&
         termsRevision == NativeLegalInput::kTermsRevision;
}

}  // namespace qox::app
