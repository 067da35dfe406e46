// Arbitrary bytes as the account service's answers and the saved session. The first byte picks
// the reader; the rest is the body:
//   0 an access record (IosAccess::fromJson)       1 the legal status (NativeLegalStatus)
//   2 a key operation, any id                      3 a key operation for one expected id
//   4 the saved session (SavedSession::decode)     5 the answer of a call as the client reads
//     it: the second byte picks the status, the content type, Retry-After and the call's rules
// Each reader gives a value or throws only the error its comment names; what it gives holds
// its documented shape, and a record or session written out reads back the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

#include <nlohmann/json.hpp>

#include "app/account/account_identifiers.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_api_error.h"
#include "app/account/ios_key_operation.h"
#include "app/account/native_legal_status.h"
#include "app/account/saved_session.h"
#include "app/feature_records/ios_account.h"
#include "core/runtime/format_error.h"
#include "core/runtime/type_error.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox;
using qox::fuzz::require;

namespace {

using Json = nlohmann::ordered_json;

const std::string kExpectedId = "0123456789abcdef0123456789abcdef";

void readAccess(const Json& json) {
  try {
    const app::IosAccess access = app::IosAccess::fromJson(json);
    require(app::IosAccess::fromJson(access.toJson()) == access);
  } catch (const core::TypeError&) {
  }
}

void readLegalStatus(const Json& json) {
  try {
    app::NativeLegalStatus::fromJson(json);
  } catch (const core::TypeError&) {
  }
}

void readKeyOperation(const Json& json, const std::optional<std::string>& expected) {
  try {
    const app::IosKeyOperation operation = app::IosKeyOperation::parse(json, expected);
    if (operation.state == "not_found") {
      require(!operation.operationId && !operation.access);
      return;
    }
    require(operation.state == "pending" || operation.state == "completed" ||
            operation.state == "failed");
    require(operation.operationId && app::isKeyOperationId(*operation.operationId));
    require(!expected || *operation.operationId == *expected);
    require(operation.access.has_value() == (operation.state == "completed"));
  } catch (const app::IosApiError& error) {
    require(error.error() == "server_error");
  }
}

void readSession(std::string_view text) {
  try {
    const app::SavedSession session = app::SavedSession::decode(text);
    require(!session.rotationId || app::isKeyOperationId(*session.rotationId));
    // What is saved must load again: a session that does not is lost at the next start.
    require(app::SavedSession::decode(session.encode()) == session);
  } catch (const core::FormatError&) {
  } catch (const core::TypeError&) {
  }
}

void readCallAnswer(std::uint8_t choice, std::string_view body) {
  static constexpr std::array<int, 12> kStatus{200, 202, 204, 299, 400, 401,
                                               403, 404, 409, 429, 500, 199};
  static constexpr std::array<const char*, 6> kContentType{
      "", "application/json", "application/json; charset=utf-8", "text/plain",
      "application/json; charset=\"iso-8859-5\"", "application/json; charset=nonesuch"};
  static constexpr std::array<const char*, 5> kRetryAfter{"", "120", "-5",
                                                          "Wed, 21 Oct 2026 07:28:00 GMT",
                                                          "99999999999999999999"};
  const int status = kStatus[choice % kStatus.size()];
  const QByteArray contentType = kContentType[(choice / 12) % kContentType.size()];
  const QByteArray retryAfter = kRetryAfter[(choice / 72) % kRetryAfter.size()];
  const bool strict200 = (choice & 0x40) != 0;
  const bool operation = (choice & 0x80) != 0;
  const QByteArray bytes(body.data(), static_cast<qsizetype>(body.size()));
  try {
    const Json object =
        app::IosAccountApi::_readReply(status, bytes, contentType, retryAfter, strict200, operation);
    require(object.is_object());
    require(status >= 200 && status <= 299);
    require(!strict200 || status == 200);
  } catch (const app::IosApiError& error) {
    const bool success = status >= 200 && status <= 299;
    require(!success || (error.error() == "server_error" && error.retryAfter() == 0));
  } catch (const core::TypeError&) {
    require(status < 200 || status > 299);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int reader = data[0] % 6;
  if (reader == 4) {
    readSession(rest);
    return 0;
  }
  if (reader == 5) {
    if (rest.empty()) return 0;
    readCallAnswer(static_cast<std::uint8_t>(rest[0]), rest.substr(1));
    return 0;
  }
  const Json json = Json::parse(rest, nullptr, false);
  if (json.is_discarded()) return 0;
  switch (reader) {
    case 0:
      readAccess(json);
      break;
    case 1:
      readLegalStatus(json);
      break;
    default:
      readKeyOperation(json, reader == 3 ? std::optional(kExpectedId) : std::nullopt);
      break;
  }
  return 0;
}
