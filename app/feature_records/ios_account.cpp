/*
 * Converts the account's access record from and to JSON. The local helpers turn a missing or
 * mistyped member into a core::TypeError, so fromJson gives back a whole record or throws. toJson
 * writes the same keys that fromJson reads.
 */
#include "app/feature_records/ios_account.h"

#include "core/catalog/json_access.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using core::json_access::member;

const Json& required(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr) throw core::TypeError(std::string("access: \"") + key + "\" is missing");
  return *value;
}

[[noreturn]] void mistyped(const char* key, const char* type) {
  throw core::TypeError(std::string("access: \"") + key + "\" is not " + type);
}

std::string text(const Json& json, const char* key) {
  return core::json_access::requiredString(json, key, "access");
}

// Nothing is converted: 0, 1 or "true" throw just as a missing member does.
bool flag(const Json& json, const char* key) {
  const Json& value = required(json, key);
  if (!value.is_boolean()) mistyped(key, "a boolean");
  return value.get<bool>();
}

}  // namespace

IosAccess IosAccess::fromJson(const Json& json) {
  if (!json.is_object()) throw core::TypeError("access: not an object");
  IosAccess access;
  access.email = text(json, "email");
  access.key = text(json, "key");
  access.trial = flag(json, "trial");
  const auto days = core::json_access::integer(required(json, "daysLeft"));
  if (!days) mistyped("daysLeft", "an integer");
  access.daysLeft = *days;
  access.status = text(json, "status");
  const Json* legal = member(json, "legalRequired");
  // Only a literal false clears it; a missing member, null, 0 or "false" leave the terms required.
  access.legalRequired = !(legal != nullptr && legal->is_boolean() && !legal->get<bool>());
  return access;
}

Json IosAccess::toJson() const {
  // The ordered JSON type keeps insertion order, so the sequence of these assignments is the
  // sequence of the output.
  Json json = Json::object();
  json["email"] = email;
  json["key"] = key;
  json["trial"] = trial;
  json["daysLeft"] = daysLeft;
  json["status"] = status;
  json["legalRequired"] = legalRequired;
  return json;
}

}  // namespace qox::app
