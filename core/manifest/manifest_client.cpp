/*
 * Fetches the catalog over HTTPS and turns the answer into a ManifestResult. fetch wraps fetchHops
 * and converts whatever it throws into a ManifestFailure; fetchHops calls request once per hop
 * until an answer is no redirect, then interpret maps its status. A 200 body goes through
 * decodeBody, which decodeCached also uses for stored bodies. Whether _trustStore is set decides
 * between signed and unsigned mode throughout.
 */
#include "core/manifest/manifest_client.h"

#include <QNetworkReply>
#include <QPointer>

#include <nlohmann/json.hpp>

#include "core/catalog/signed_refusal.h"
#include "core/catalog/verified_catalog.h"
#include "core/manifest/manifest_scheme_refused.h"
#include "core/manifest/signed_manifest_refused.h"
#include "core/manifest/unexpected_manifest_status.h"
#include "core/network/http_body_text.h"
#include "core/network/transport_error.h"
#include "core/runtime/format_error.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"
#include "qox/build_settings.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxRedirects = 3;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The last non-empty path segment of a URL, percent-decoded: the subscription id.
std::optional<std::string> subscriptionId(const QUrl& url) {
  // The path is split while still encoded, so an escaped slash stays inside its segment:
  // "/a/b%2Fc/" yields "b/c", not "c".
  const QStringList segments = url.path(QUrl::FullyEncoded).split('/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  return QUrl::fromPercentEncoding(segments.last().toUtf8()).toStdString();
}

std::string hostOf(const QUrl& url) { return url.host().toStdString(); }

std::string schemeOf(const QUrl& url) { return url.scheme().toStdString(); }

// Resumes when the reply's head has arrived (or it ended without one).
QCoro::Task<> untilHead(QPointer<QNetworkReply> reply, Scheduler& scheduler) {
  // The signals may already have been emitted; waiting for them then would never resume.
  if (!reply || reply->isFinished() ||
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    co_return;
  }
  auto gate = std::make_shared<OneShot<Done>>(scheduler);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [gate] { gate->setValue({}); });
  // A reply that fails before any head emits only finished, so both signals must open the gate.
  QObject::connect(reply, &QNetworkReply::finished, reply, [gate] { gate->setValue({}); });
  co_await gate->wait();
}

// Resumes when the reply has ended.
QCoro::Task<> untilFinished(QPointer<QNetworkReply> reply, Scheduler& scheduler) {
  if (!reply || reply->isFinished()) co_return;
  auto gate = std::make_shared<OneShot<Done>>(scheduler);
  QObject::connect(reply, &QNetworkReply::finished, reply, [gate] { gate->setValue({}); });
  co_await gate->wait();
}

// What the warn line says of a failure: never a URL.
std::string describeFailure(const DomainError& error) {
  // A time-out is logged as one fixed word whichever limit ran out, the step's or the budget's.
  if (dynamic_cast<const TimeoutError*>(&error)) return "timeout";
  if (dynamic_cast<const TransportError*>(&error)) return error.message();
  return error.text();
}

}  // namespace

// Rethrows to find the type, then copies the error into a shared pointer of that type. Derived
// classes must be caught before their bases: with FormatError ahead of ManifestSchemeRefused, the
// copy would be sliced and ManifestFailure::as could no longer find the scheme refusal.
std::shared_ptr<const DomainError> captureManifestError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SignedManifestRefused& e) {
    return std::make_shared<SignedManifestRefused>(e);
  } catch (const ManifestFormatException& e) {
    return std::make_shared<ManifestFormatException>(e);
  } catch (const ManifestSchemeRefused& e) {
    return std::make_shared<ManifestSchemeRefused>(e);
  } catch (const FormatError& e) {
    return std::make_shared<FormatError>(e);
  } catch (const TimeoutError& e) {
    return std::make_shared<TimeoutError>(e);
  } catch (const TransportError& e) {
    return std::make_shared<TransportError>(e);
  } catch (const UnexpectedManifestStatus& e) {
    return std::make_shared<UnexpectedManifestStatus>(e);
  } catch (const DomainError& e) {
    return std::make_shared<DomainError>(e);
  } catch (const std::exception& e) {
    return std::make_shared<DomainError>("Exception", e.what());
  } catch (...) {
    return std::make_shared<DomainError>("Exception", "unknown failure");
  }
}

// The parts of a reply that outlive it: request copies them here because the QNetworkReply is
// deleted soon after.
struct ManifestClient::Answer {
  int status = 0;
  QByteArray contentType;
  QByteArray location;
  QByteArray hwidLimit;
  std::string body;
};

ManifestClient::ManifestClient(CatalogTrustStore trustStore, DeviceIdentity deviceIdentity,
                               EventJournal& journal, Scheduler& scheduler,
                               std::unique_ptr<PinnedHttpClient> client)
    : _deviceIdentity(std::move(deviceIdentity)),
      _journal(journal),
      _scheduler(scheduler),
      _client(std::move(client)),
      _build(build::kBuildNumber) {
  // An empty store leaves _trustStore unset, which is what makes isSigned() false.
  if (!trustStore.isEmpty()) _trustStore = std::move(trustStore);
}

ManifestClient::~ManifestClient() = default;

HttpHeaders ManifestClient::requestHeaders() const {
  HttpHeaders headers;
  headers.emplaceBack("Accept", isSigned() ? "application/jose" : "application/json");
  headers.emplaceBack("User-Agent", kUserAgent);
  for (const auto& [name, value] : _deviceIdentity.headers()) {
    headers.emplaceBack(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  headers.emplaceBack("X-QOX-Build", QByteArray::number(_build));
  return headers;
}

QCoro::Task<ManifestResult> ManifestClient::fetch(QUrl url, FetchDeadline* deadline) {
  try {
    // Awaited inside the try, so that errors raised after a suspension also reach the handler
    // below.
    co_return co_await fetchHops(url, deadline);
  } catch (...) {
    auto error = captureManifestError(std::current_exception());
    _journal.warn("catalog GET " + hostOf(url) + " failed: " + describeFailure(*error));
    co_return ManifestFailure{std::move(error)};
  }
}

QCoro::Task<ManifestResult> ManifestClient::fetchHops(QUrl url, FetchDeadline* deadline) {
  if (url.scheme() != QLatin1String("https")) {
    throw ManifestSchemeRefused("the manifest URL is " + schemeOf(url) + ", not https");
  }
  QUrl hop = url;
  // Redirects 0 to 2 are followed; a redirect answer on the fourth request, with the count at 3,
  // fails.
  for (int redirects = 0;; ++redirects) {
    const Answer answer = co_await request(hop, deadline);
    _journal.info("catalog GET " + hostOf(hop) + ": " + std::to_string(answer.status));
    // Interpreted against the URL first asked for, not the last hop, because the subscription id
    // is taken from its path.
    if (!isRedirect(answer.status)) co_return interpret(answer, url);

    if (redirects == kMaxRedirects) {
      throw FormatError("the manifest URL redirects more than 3 times");
    }
    if (answer.location.isEmpty()) throw FormatError("the manifest redirect has no Location");
    const QUrl next = hop.resolved(QUrl::fromEncoded(answer.location));
    if (next.scheme() != QLatin1String("https")) {
      throw ManifestSchemeRefused("the manifest URL redirects to " + schemeOf(next) +
                                  ", not https");
    }
    hop = next;
  }
}

// Takes a function rather than a running task, so that an expired deadline can refuse the step
// before it starts.
QCoro::Task<> ManifestClient::step(FetchDeadline* deadline, std::function<QCoro::Task<>()> work) {
  if (deadline) {
    co_await deadline->bound<void>(std::move(work));
  } else {
    co_await work();
  }
}

QCoro::Task<ManifestClient::Answer> ManifestClient::request(const QUrl& hop,
                                                            FetchDeadline* deadline) {
  QPointer<QNetworkReply> reply;
  // bound would also refuse, but only after get had already sent the request.
  if (deadline && deadline->expired()) {
    throw TimeoutError(FetchDeadline::kMessage, deadline->budget());
  }
  reply = _client->get(hop, requestHeaders());
  bool tooLarge = false;
  // The handler writes to tooLarge in this coroutine's frame, so both ways out disconnect it
  // before the frame ends.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, &tooLarge](qint64 received, qint64) {
                     // The count is cumulative: 4194304 bytes pass, 4194305 abort the reply, which
                     // also ends the wait for its finish.
                     if (received > kMaxBodyBytes && reply) {
                       tooLarge = true;
                       reply->abort();
                     }
                   });
  try {
    // Head and body each get their own 10 seconds, so without a deadline one hop may take up to
    // about 20.
    co_await step(deadline, [&]() -> QCoro::Task<> {
      return withTimeout(_scheduler, untilHead(reply, _scheduler), kStepTimeout,
                         "no answer from the catalog server within 10 seconds");
    });
    co_await step(deadline, [&]() -> QCoro::Task<> {
      return withTimeout(_scheduler, untilFinished(reply, _scheduler), kStepTimeout,
                         "the catalog body did not arrive within 10 seconds");
    });
  } catch (...) {
    if (reply) {
      QObject::disconnect(reply, &QNetworkReply::downloadProgress, nullptr, nullptr);
      // After a time-out the transfer may still be running; abort ends it before the reply is
      // given up for deletion.
      reply->abort();
      reply->deleteLater();
    }
    throw;
  }

  QObject::disconnect(reply, &QNetworkReply::downloadProgress, nullptr, nullptr);
  // Deletion waits for the event loop, so the reads below still work. Do not add a co_await before
  // the last of them.
  reply->deleteLater();
  // Checked before the reply's error, since the abort sets one itself and would hide the real
  // reason.
  if (tooLarge) {
    throw FormatError("the manifest body is larger than " + std::to_string(kMaxBodyBytes) +
                      " bytes");
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Qt reports an answered 400 as a protocol error; with a status it is still an answer.
  const bool answered =
      status.isValid() && (reply->error() == QNetworkReply::ProtocolInvalidOperationError ||
                           !TransportError::isTransportFailure(reply->error()));
  // A status alone is not enough: a transport failure after the head, such as a connection lost
  // during the body, is thrown too.
  if (!answered) {
    throw TransportError(reply->error(), hop.host());
  }
  Answer answer;
  answer.status = status.toInt();
  answer.contentType = reply->rawHeader("Content-Type");
  answer.location = reply->rawHeader("Location");
  answer.hwidLimit = reply->rawHeader("X-Hwid-Limit");
  answer.body = jsonBodyText(reply->readAll(), answer.contentType);
  co_return answer;
}

ManifestResult ManifestClient::interpret(const Answer& answer, const QUrl& url) const {
  switch (answer.status) {
    case 200:
      // Checked before decoding, so that an unsigned answer is refused with this reason instead of
      // an envelope error.
      if (isSigned() && mediaTypeOf(answer.contentType) != "application/jose") {
        throw SignedManifestRefused(
            "signed manifest refused: " +
            CatalogRefused(CatalogRefusal::encoding, "the server sent an unsigned manifest")
                .text());
      }
      return decodeBody(answer.body, isSigned());
    case 403:
      return ManifestInactive{signedRefusalTime(answer, url)};
    case 404:
      // Only the exact value "true" counts; any other value, or no header, means the key was not
      // found.
      if (answer.hwidLimit == "true") return ManifestDeviceLimit{};
      return ManifestNotFound{signedRefusalTime(answer, url)};
    default:
      return ManifestFailure{std::make_shared<UnexpectedManifestStatus>(answer.status)};
  }
}

// Gives no time, silently, in unsigned mode, without a subscription id or for another media type.
// Only a JOSE body that fails its check is logged. The 403 or 404 result stands either way, just
// without signedAt.
std::optional<WallTime> ManifestClient::signedRefusalTime(const Answer& answer,
                                                          const QUrl& url) const {
  if (!isSigned()) return std::nullopt;
  const auto subId = subscriptionId(url);
  if (!subId) return std::nullopt;
  if (mediaTypeOf(answer.contentType) != "application/jose") return std::nullopt;
  const WallTime now = _scheduler.now();
  // The two refusals have separate checks, so the status chooses which one the body must pass.
  const auto at = answer.status == 404
                      ? signedNotFoundAt(answer.body, *_trustStore, *subId, now)
                      : signedInactiveRefusalAt(answer.body, *_trustStore, *subId, now);
  if (!at) {
    _journal.warn("catalog GET " + hostOf(url) + ": " + std::to_string(answer.status) +
                  " not signed");
  }
  return at;
}

ManifestOk ManifestClient::decodeBody(const std::string& body, bool asSigned) const {
  if (!asSigned) {
    Json json;
    try {
      json = Json::parse(body);
    } catch (const Json::parse_error& e) {
      throw ManifestFormatException(std::string("manifest body is not JSON: ") + e.what());
    }
    // Valid JSON such as an array or a number is refused here, before fromJson reads any fields.
    if (!json.is_object()) throw ManifestFormatException("manifest body is not a JSON object");
    return ManifestOk{AppManifest::fromJson(json, false), body, std::nullopt, std::nullopt,
                      std::nullopt};
  }
  std::optional<VerifiedCatalog> verified;
  try {
    verified.emplace(verifyCatalogEnvelope(body, *_trustStore));
  } catch (const CatalogRefused& e) {
    throw SignedManifestRefused("signed manifest refused: " + e.text());
  }
  // A reference into verified, which must stay alive until the result is built.
  const CatalogClaims& claims = verified->claims();
  return ManifestOk{AppManifest::fromJson(claims.catalog(), true), body, claims.version(),
                    claims.issuedAt(), claims.expiresAt()};
}

std::optional<ManifestOk> ManifestClient::decodeCached(const std::string& body) const {
  // Only the first character decides: a body with a space before "{" counts as an envelope, so
  // unsigned mode returns none for it without parsing.
  const bool plain = !body.empty() && body.front() == '{';
  if (!plain && !isSigned()) return std::nullopt;
  try {
    return decodeBody(body, !plain);
  } catch (const ManifestFormatException&) {
    return std::nullopt;
  } catch (const FormatError&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace qox::core
