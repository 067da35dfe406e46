/*
 * Turns a key-operation reply into a checked value. The state and id are judged first, then the id
 * is matched against the expected one, and the access record is read only for a completed change.
 */
#include "app/account/ios_key_operation.h"

#include "app/account/account_identifiers.h"
#include "app/account/ios_api_error.h"
#include "core/catalog/json_access.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

// A value of another type reads as absent, so callers need present() to tell the two apart.
std::optional<std::string> textMember(const Json& reply, const char* key) {
  const Json* value = core::json_access::member(reply, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool present(const Json& reply, const char* key) {
  const Json* value = core::json_access::member(reply, key);
  return value != nullptr && !value->is_null();
}

}  // namespace

IosKeyOperation IosKeyOperation::parse(const Json& reply,
                                       const std::optional<std::string>& expectedId) {
  const auto state = textMember(reply, "state");
  const auto id = textMember(reply, "operationId");
  // An id of the wrong type must not pass as missing: "not_found" with operationId 7 gives no text
  // but is present, so it falls through and throws.
  if (state == "not_found" && !present(reply, "operationId")) {
    return IosKeyOperation{"not_found", std::nullopt, std::nullopt};
  }
  if (!state || (*state != "pending" && *state != "completed" && *state != "failed") || !id ||
      !isKeyOperationId(*id)) {
    throw IosApiError("server_error");
  }
  if (expectedId && *expectedId != *id) throw IosApiError("server_error");
  IosKeyOperation operation{*state, *id, std::nullopt};
  if (*state == "completed") {
    const Json* access = core::json_access::member(reply, "access");
    if (access == nullptr || !access->is_object()) throw IosApiError("server_error");
    // Whatever the access parser throws is replaced, so callers see one kind of error for a
    // malformed reply.
    try {
      operation.access = IosAccess::fromJson(*access);
    } catch (...) {
      throw IosApiError("server_error");
    }
  }
  return operation;
}

}  // namespace qox::app
