// How the account service's answers are read, apart from the network.
#include "app/account/ios_account_api.h"
#include "app/account/ios_api_error.h"
#include "core/catalog/json_access.h"
#include "core/network/http_body_text.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

// Retry-After as whole seconds: an optionally signed decimal integer; anything else (an HTTP
// date, a fraction, nothing) is 0.
std::int64_t retryAfterSeconds(const QByteArray& header) {
  bool ok = false;
  const QByteArray text = header.trimmed();
  if (text.isEmpty()) return 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool sign = i == 0 && (c == '+' || c == '-') && text.size() > 1;
    if (!sign && (c < '0' || c > '9')) return 0;
  }
  const qlonglong value = text.toLongLong(&ok);
  return ok ? value : 0;
}

bool accepted(int status, const Json& object, bool strict200, bool operation) {
  if (strict200) return status == 200;
  if (operation) {
    const Json* state = core::json_access::member(object, "state");
    return status == 200 || (status == 202 && state != nullptr && *state == "pending");
  }
  return true;
}

}  // namespace

Json IosAccountApi::_readReply(int status, const QByteArray& bytes, const QByteArray& contentType,
                               const QByteArray& retryAfter, bool strict200, bool operation) {
  // Parsed without exceptions: the library's parse errors quote the input.
  const Json object = Json::parse(core::jsonBodyText(bytes, contentType), nullptr, false);
  if (object.is_discarded() || !object.is_object()) throw IosApiError("server_error");
  if (status >= 200 && status <= 299) {
    if (!accepted(status, object, strict200, operation)) throw IosApiError("server_error");
    return object;
  }
  const Json* code = core::json_access::member(object, "error");
  if (code != nullptr && !code->is_null() && !code->is_string()) {
    throw core::TypeError("account service: \"error\" is not a string");
  }
  throw IosApiError(
      code != nullptr && code->is_string() ? code->get<std::string>() : "server_error",
      retryAfterSeconds(retryAfter));
}

}  // namespace qox::app
