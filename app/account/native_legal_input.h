#pragma once

#include <nlohmann/json.hpp>

namespace qox::app {

// The user's acceptance of the data-processing consent and the terms at the app's own document
// revisions. The app uses one instance, with both true.
struct NativeLegalInput {
  // The document revisions this app shows and states as accepted.
  static constexpr const char* kDataRevision = "data-v18/privacy-2026-10-26";
  static constexpr const char* kTermsRevision = "terms-2026-10-15";

  bool dataConsent = true;
  bool termsAccepted = true;

  // {"dataConsent", "termsAccepted", "dataRevision", "termsRevision"}, in this order.
  nlohmann::ordered_json toJson() const;

  bool operator==(const NativeLegalInput&) const = default;
};

}  // namespace qox::app
