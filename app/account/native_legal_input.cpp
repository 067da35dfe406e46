/*
 * Writes the two acceptance flags together with the revisions compiled into the app, so the
 * service learns which texts were accepted.
 */
#include "app/account/native_legal_input.h"

namespace qox::app {

nlohmann::ordered_json NativeLegalInput::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["dataConsent"] = dataConsent;
  json["termsAccepted"] = termsAccepted;
  json["dataRevision"] = kDataRevision;
  json["termsRevision"] = kTermsRevision;
  return json;
}

}  // namespace qox::app
