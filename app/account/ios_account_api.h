#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/account/ios_key_operation.h"
#include "app/account/native_legal_input.h"
#include "app/account/native_legal_status.h"
#include "app/feature_records/ios_account.h"
#include "core/runtime/scheduler.h"

namespace qox::core {
class PinnedHttpClient;
}

namespace qox::app {

// What a verified e-mail code gives.
struct IosSignIn {
  IosAccess access;
  // The receipt of the legal acceptance sent with the code, when the service gave one.
  std::optional<std::string> legalReceipt;
  // The session's bearer token.
  std::string token;
};

// The client of the account service: JSON over HTTPS under "/api/account/android/" of the
// service's web site. It keeps no account state; the caller owns the token. Calls are
// independent and may overlap.
//
// A call fails with core::TransportError when the connection fails, core::TimeoutError when the
// whole exchange takes more than 20 s (the request is aborted then), IosApiError for a refused
// or malformed answer, and core::TypeError when a member the call needs is missing or mistyped.
// No failure text carries a token, code, receipt, key or link.
class IosAccountApi {
 public:
  static constexpr core::Duration kCallLimit = std::chrono::seconds(20);

  // android selects the path segment "android" and the personal-account path
  // "/account/from-app/"; otherwise "ios" and "/account/". siteHost is the web site's host,
  // optionally with ":port".
  IosAccountApi(core::Scheduler& scheduler, std::unique_ptr<core::PinnedHttpClient> client,
                bool android, const QString& siteHost);
  virtual ~IosAccountApi();
  IosAccountApi(const IosAccountApi&) = delete;
  IosAccountApi& operator=(const IosAccountApi&) = delete;

  // "https://" + site host + "/api/account/" + flavour + "/".
  const QUrl& baseUri() const { return _baseUri; }
  // The Accept-Language header of every later call; "en" at first.
  const QString& acceptLanguage() const { return _acceptLanguage; }
  void setAcceptLanguage(QString language) { _acceptLanguage = std::move(language); }

  // GET session: the account's access record.
  QCoro::Task<IosAccess> session(std::string token);
  // POST legal/status: the document revisions the service requires for the e-mail.
  QCoro::Task<NativeLegalStatus> legalStatus(std::string email);
  // POST email/start: e-mails a sign-in code; the seconds before another may be asked (60 when
  // the service does not say).
  QCoro::Task<std::int64_t> sendCode(std::string email);
  // POST email/verify, with the legal acceptance when one is given.
  QCoro::Task<IosSignIn> verify(std::string email, std::string code,
                                std::optional<NativeLegalInput> legal);
  // POST legal/accept: the receipt of the acceptance.
  QCoro::Task<std::string> acceptLegal(std::string token);
  // POST browser: a one-time link into the personal account on the web site, checked to be
  // exactly such a link and returned as the service wrote it.
  QCoro::Task<QString> browserAccount(std::string token);
  // POST key/start: e-mails a key-change code.
  QCoro::Task<> startRotation(std::string token);
  // GET key/rotate/status, for the given operation or the account's pending one.
  QCoro::Task<IosKeyOperation> rotationStatus(std::string token,
                                              std::optional<std::string> operationId = {});
  // POST key/rotate: confirms the key change with the e-mailed code.
  QCoro::Task<IosKeyOperation> rotateOperation(std::string token, std::string code,
                                               std::string operationId);
  // GET delete/access: whether the account may be deleted now.
  QCoro::Task<bool> deletionAvailable(std::string token);
  // POST delete: asks for the deletion under the receipt; the service's status text.
  QCoro::Task<std::string> deleteAccount(std::string token, std::string receipt);
  // GET delete/status by the receipt alone (no bearer token): the status text.
  QCoro::Task<std::string> deletionStatus(std::string receipt);
  // POST logout: ends the session at the service.
  QCoro::Task<> logout(std::string token);

  // An answer with an HTTP status, read as every call reads it: the JSON object of a 2xx
  // answer the call accepts (strict200: only 200; operation: 200, or 202 whose "state" is
  // "pending"). Anything else throws IosApiError with the answer's "error" code ("server_error"
  // when it has none or the body is no JSON object) and its Retry-After seconds, or
  // core::TypeError for an "error" that is not a string.
  static nlohmann::ordered_json _readReply(int status, const QByteArray& bytes,
                                           const QByteArray& contentType,
                                           const QByteArray& retryAfter, bool strict200,
                                           bool operation);

 protected:
  struct CallOptions {
    std::optional<std::string> token = std::nullopt;
    std::optional<std::string> receipt = std::nullopt;
    std::optional<nlohmann::ordered_json> body = std::nullopt;
    // Only 200 is a success.
    bool strict200 = false;
    // 200, or 202 with "state" "pending", is a success.
    bool operation = false;
  };

  // One request: path is resolved against baseUri. Gives the reply's JSON object when the
  // status is accepted; fails as the class comment says. Virtual so that tests can script the
  // service behind the real endpoints.
  virtual QCoro::Task<nlohmann::ordered_json> _call(QByteArray method, QString path,
                                                    CallOptions options);

 private:
  bool _isPersonalAccountLink(const QString& text) const;

  core::Scheduler& _scheduler;
  std::unique_ptr<core::PinnedHttpClient> _client;
  const bool _android;
  QUrl _baseUri;
  QString _acceptLanguage = QStringLiteral("en");
};

}  // namespace qox::app
