#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/catalog/app_manifest.h"
#include "core/catalog/catalog_version.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/time.h"

namespace qox::core {

// Status 200 with a manifest that decoded (and, in signed mode, verified). The version and
// times come from the catalog claims; none in unsigned mode.
struct ManifestOk {
  AppManifest manifest;
  std::string raw;  // the body text as received
  std::optional<CatalogVersion> version;
  std::optional<WallTime> issuedAt;
  std::optional<WallTime> expiresAt;
};

// Status 403: the subscription is not active. signedAt: issue time of a verified signed refusal.
struct ManifestInactive {
  std::optional<WallTime> signedAt;
};

// Status 404 without the device-limit header: the service does not know the key.
struct ManifestNotFound {
  std::optional<WallTime> signedAt;
};

// Status 404 with X-Hwid-Limit "true": the key has reached its device limit.
struct ManifestDeviceLimit {};

// Anything else. The error keeps its kind (format, scheme, status, time-out, transport) for
// callers that treat them apart; text() is its text form.
struct ManifestFailure {
  std::shared_ptr<const DomainError> error;

  const std::string& text() const { return error->text(); }
  template <typename E>
  const E* as() const {
    return dynamic_cast<const E*>(error.get());
  }
};

// The error a fetch or decode step raised, kept with its own type (so `as` still tells the kinds
// apart) and its text; anything that is not one of the client's errors becomes an "Exception".
std::shared_ptr<const DomainError> captureManifestError(std::exception_ptr error);

using ManifestResult = std::variant<ManifestOk, ManifestInactive, ManifestNotFound,
                                    ManifestDeviceLimit, ManifestFailure>;

}  // namespace qox::core
