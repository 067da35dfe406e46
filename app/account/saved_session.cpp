/*
 * Converts the account session to and from one JSON text. Encoding writes every member, with null
 * for those without a value, and decoding accepts null and absence alike for the optional ones.
 * Decoding checks each member as it goes and returns only after the last check, so a failure
 * leaves no half-filled session behind.
 */
#include "app/account/saved_session.h"

#include <nlohmann/json.hpp>

#include "app/account/account_identifiers.h"
#include "core/catalog/json_access.h"
#include "core/runtime/format_error.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using core::json_access::member;

constexpr const char* kSessionContext = "saved session";

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

std::string SavedSession::encode() const {
  Json json = Json::object();
  json["token"] = token;
  json["access"] = access.toJson();
  json["receipt"] = orNull(receipt);
  json["rotationId"] = orNull(rotationId);
  json["rotationUrl"] =
      orNull(rotationUrl ? std::optional<std::string>(rotationUrl->toString().toStdString())
                         : std::nullopt);
  // Written compactly on one line. Invalid UTF-8 is replaced rather than raising an error, so a
  // stray byte in a string cannot stop the session from being saved.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

SavedSession SavedSession::decode(std::string_view text) {
  // Parsed without exceptions: the library's parse errors quote the input.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw core::FormatError("saved session: not a JSON object");
  }
  SavedSession session;
  session.token = core::json_access::requiredString(json, "token", kSessionContext);
  session.receipt = core::json_access::optionalString(json, "receipt", kSessionContext);
  session.rotationId = core::json_access::optionalString(json, "rotationId", kSessionContext);
  if (const auto url = core::json_access::optionalString(json, "rotationUrl", kSessionContext)) {
    // Strict mode makes Qt reject a malformed URL instead of repairing it, so a damaged value
    // fails here and is not silently changed.
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    if (!parsed.isValid()) throw core::FormatError("saved session: \"rotationUrl\" is not a URL");
    session.rotationUrl = parsed;
  }
  // The id is optional, but one that is present must be well formed, or the whole session is
  // refused.
  if (session.rotationId && !isKeyOperationId(*session.rotationId)) {
    throw core::FormatError("rotation identity");
  }
  const Json* access = member(json, "access");
  if (access == nullptr || !access->is_object()) {
    throw core::TypeError("saved session: \"access\" is not an object");
  }
  session.access = IosAccess::fromJson(*access);
  return session;
}

}  // namespace qox::app
