#pragma once

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

#include "app/feature_records/ios_account.h"

namespace qox::app {

// The account session as it is saved under "qox.ios.account": one JSON object with the members
// "token", "access", "receipt", "rotationId", "rotationUrl", in this order.
struct SavedSession {
  std::string token;
  IosAccess access;
  // The deletion receipt while a deletion is pending.
  std::optional<std::string> receipt;
  // The pending key change's operation id and the manifest URL stored when it began.
  std::optional<std::string> rotationId;
  std::optional<QUrl> rotationUrl;

  // The saved text; members without a value are written as JSON null.
  std::string encode() const;

  // Reads a saved text: "token" a string; "receipt" and "rotationId" strings, absent or null;
  // "rotationUrl" absent, null or a string that parses as a URL; a present "rotationId" of 32
  // lower-case hexadecimal digits (else core::FormatError "rotation identity"); "access" an
  // object IosAccess::fromJson accepts. Anything else throws (core::FormatError or
  // core::TypeError, naming the member, never a value): a session is taken whole or not at all.
  static SavedSession decode(std::string_view text);

  bool operator==(const SavedSession&) const = default;
};

}  // namespace qox::app
