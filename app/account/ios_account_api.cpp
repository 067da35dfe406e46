/*
 * Turns each account operation into one request and its reply into a typed result. A method fills
 * CallOptions with the token, receipt or body, names a path relative to _baseUri and awaits _call,
 * which does the HTTP exchange. Refused answers and connection failures leave _call as exceptions,
 * so the methods deal only with accepted replies.
 */
#include "app/account/ios_account_api.h"

#include <QRegularExpression>

#include <utility>

#include "app/account/ios_api_error.h"
#include "core/catalog/json_access.h"
#include "core/network/pinned_http_client.h"
#include "core/runtime/type_error.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using core::json_access::member;

const QByteArray kGet = "GET";
const QByteArray kPost = "POST";

// A request body, its members in the order they are added.
Json body() { return Json::object(); }
// Takes and returns the object by value so that calls nest: with(with(body(), "email", e), "code",
// c) gives an object with "email" first and "code" second.
Json with(Json object, const char* key, Json value) {
  object[key] = std::move(value);
  return object;
}

constexpr const char* kContext = "account service";

}  // namespace

// The base must end in a slash. QUrl::resolved replaces whatever follows the last one, so
// "session" resolves to ".../android/session"; without the slash it would take the place of
// "android".
IosAccountApi::IosAccountApi(core::Scheduler& scheduler,
                             std::unique_ptr<core::PinnedHttpClient> client, bool android,
                             const QString& siteHost)
    : _scheduler(scheduler),
      _client(std::move(client)),
      _android(android),
      _baseUri(QStringLiteral("https://") + siteHost + QStringLiteral("/api/account/") +
               (android ? QStringLiteral("android") : QStringLiteral("ios")) + QLatin1Char('/')) {}

// Defined here because the header only forward-declares PinnedHttpClient, and unique_ptr needs the
// complete type to delete it.
IosAccountApi::~IosAccountApi() = default;

// The token is taken by value, as in the other calls: the coroutine frame then owns it across the
// wait, whatever the caller does with its own string.
QCoro::Task<IosAccess> IosAccountApi::session(std::string token) {
  CallOptions options{.token = std::move(token)};
  const QString path = QStringLiteral("session");
  const Json reply = co_await _call(kGet, path, std::move(options));
  co_return IosAccess::fromJson(reply);
}

QCoro::Task<NativeLegalStatus> IosAccountApi::legalStatus(std::string email) {
  CallOptions options{.body = with(body(), "email", std::move(email))};
  const QString path = QStringLiteral("legal/status");
  const Json reply = co_await _call(kPost, path, std::move(options));
  co_return NativeLegalStatus::fromJson(reply);
}

QCoro::Task<std::int64_t> IosAccountApi::sendCode(std::string email) {
  // The request for a code carries a default NativeLegalInput each time, whereas verify sends one
  // only when the caller gives it.
  CallOptions options{
      .body = with(with(body(), "email", std::move(email)), "legal", NativeLegalInput{}.toJson())};
  const QString path = QStringLiteral("email/start");
  const Json reply = co_await _call(kPost, path, std::move(options));
  const Json* seconds = member(reply, "retryAfterSeconds");
  // A missing or null member means 60 seconds; a member that is present but not an integer is an
  // error, not a reason to fall back.
  if (seconds == nullptr || seconds->is_null()) co_return 60;
  const auto value = core::json_access::integer(*seconds);
  if (!value) throw core::TypeError("account service: \"retryAfterSeconds\" is not an integer");
  co_return *value;
}

QCoro::Task<IosSignIn> IosAccountApi::verify(std::string email, std::string code,
                                             std::optional<NativeLegalInput> legal) {
  Json request = with(with(body(), "email", std::move(email)), "code", std::move(code));
  // Without an acceptance the "legal" member is left out altogether, not sent as null.
  if (legal) request["legal"] = legal->toJson();
  CallOptions options{.body = std::move(request)};
  const QString path = QStringLiteral("email/verify");
  const Json reply = co_await _call(kPost, path, std::move(options));
  IosSignIn result;
  result.token = core::json_access::requiredString(reply, "token", kContext);
  // The access record is read from the same top-level object as the token, not from a nested
  // member.
  result.access = IosAccess::fromJson(reply);
  result.legalReceipt = core::json_access::optionalString(reply, "legalReceipt", kContext);
  co_return result;
}

QCoro::Task<std::string> IosAccountApi::acceptLegal(std::string token) {
  CallOptions options{.token = std::move(token),
                      .body = with(body(), "legal", NativeLegalInput{}.toJson())};
  const QString path = QStringLiteral("legal/accept");
  const Json reply = co_await _call(kPost, path, std::move(options));
  co_return core::json_access::requiredString(reply, "legalReceipt", kContext);
}

QCoro::Task<QString> IosAccountApi::browserAccount(std::string token) {
  CallOptions options{.token = std::move(token)};
  const QString path = QStringLiteral("browser");
  const Json reply = co_await _call(kPost, path, std::move(options));
  const QString url = QString::fromStdString(
      core::json_access::optionalString(reply, "url", kContext).value_or(""));
  // A link that fails the check is reported like a malformed answer, and the error does not carry
  // the link.
  if (!_isPersonalAccountLink(url)) throw IosApiError("server_error");
  co_return url;
}

// Compares the link with _baseUri part by part, so it follows the configured site host. For the
// android flavour, "/account/from-app/#qox-login=" plus 64 digits on that host passes; the same
// link with "?x=1" before the fragment does not.
bool IosAccountApi::_isPersonalAccountLink(const QString& text) const {
  // The anchored pattern must cover the whole fragment: 63 or 65 digits fail, and so do capital
  // letters.
  static const QRegularExpression kFragment(
      QRegularExpression::anchoredPattern(QStringLiteral("qox-login=[a-f0-9]{64}")));
  // Strict parsing makes a malformed link invalid; the default tolerant mode would try to repair
  // it.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return false;
  if (url.host().toLower() != _baseUri.host().toLower()) return false;
  // The site's own port: 443 unless the site host names another (a local stack).
  if (url.port(443) != _baseUri.port(443)) return false;
  if (!url.userInfo().isEmpty() || url.hasQuery()) return false;
  const QString path =
      _android ? QStringLiteral("/account/from-app/") : QStringLiteral("/account/");
  // The encoded path is compared so that "%2F" does not pass for a real slash.
  if (url.path(QUrl::FullyEncoded) != path || !url.hasFragment()) return false;
  // The raw text: QUrl would decode %XX in the fragment.
  const QString fragment = text.mid(text.indexOf(QLatin1Char('#')) + 1);
  return kFragment.match(fragment).hasMatch();
}

QCoro::Task<> IosAccountApi::startRotation(std::string token) {
  CallOptions options{.token = std::move(token)};
  const QString path = QStringLiteral("key/start");
  // The reply's content is not used, but the wait still matters: a refusal is thrown from here.
  co_await _call(kPost, path, std::move(options));
}

QCoro::Task<IosKeyOperation> IosAccountApi::rotationStatus(std::string token,
                                                           std::optional<std::string> operationId) {
  QString path = QStringLiteral("key/rotate/status");
  if (operationId) {
    // Encoding keeps the id a single query value; a "&" in it, for example, becomes "%26" and
    // cannot start another parameter.
    path += QStringLiteral("?operationId=") +
            QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*operationId)));
  }
  // A 202 is an error for this query, unlike in rotateOperation, where it may mean a pending
  // change.
  CallOptions options{.token = std::move(token), .strict200 = true};
  const Json reply = co_await _call(kGet, path, std::move(options));
  co_return IosKeyOperation::parse(reply, operationId);
}

QCoro::Task<IosKeyOperation> IosAccountApi::rotateOperation(std::string token, std::string code,
                                                            std::string operationId) {
  // operationId is copied into the body, not moved, because parse needs it after the reply. With
  // the operation flag a pending change returns normally, so the caller must look at the state of
  // the result.
  CallOptions options{
      .token = std::move(token),
      .body = with(with(body(), "code", std::move(code)), "operationId", operationId),
      .operation = true};
  const QString path = QStringLiteral("key/rotate");
  const Json reply = co_await _call(kPost, path, std::move(options));
  co_return IosKeyOperation::parse(reply, operationId);
}

QCoro::Task<bool> IosAccountApi::deletionAvailable(std::string token) {
  CallOptions options{.token = std::move(token)};
  const QString path = QStringLiteral("delete/access");
  const Json reply = co_await _call(kGet, path, std::move(options));
  const Json* available = member(reply, "available");
  // Only a JSON true counts as yes. A missing member, null or the string "true" gives false
  // instead of an error.
  co_return available != nullptr && available->is_boolean() && available->get<bool>();
}

QCoro::Task<std::string> IosAccountApi::deleteAccount(std::string token, std::string receipt) {
  CallOptions options{.token = std::move(token),
                      .body = with(body(), "receipt", std::move(receipt))};
  const QString path = QStringLiteral("delete");
  const Json reply = co_await _call(kPost, path, std::move(options));
  co_return core::json_access::requiredString(reply, "status", kContext);
}

QCoro::Task<std::string> IosAccountApi::deletionStatus(std::string receipt) {
  // The receipt travels in its own header, so the status can be asked for without a session.
  CallOptions options{.receipt = std::move(receipt)};
  const QString path = QStringLiteral("delete/status");
  const Json reply = co_await _call(kGet, path, std::move(options));
  co_return core::json_access::requiredString(reply, "status", kContext);
}

// Ends the session only at the service; the caller still has to drop its own copy of the token.
QCoro::Task<> IosAccountApi::logout(std::string token) {
  CallOptions options{.token = std::move(token)};
  const QString path = QStringLiteral("logout");
  co_await _call(kPost, path, std::move(options));
}

}  // namespace qox::app
