#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_https_server.h"

namespace qox::testing {

// An account as the stand-in keeps it, by its trimmed lower-case e-mail.
struct StandInAccount {
  std::string email;
  std::string key;
  bool trial = true;
  std::int64_t daysLeft = 30;
  std::string status = "active";
  // The revisions of the last legal acceptance, empty before one.
  std::string acceptedDataRevision;
  std::string acceptedTermsRevision;
  bool deleted = false;
  // What "delete/access" answers.
  bool deletionAvailable = true;
  // The receipts of its legal acceptances, oldest first.
  std::vector<std::string> legalReceipts;
};

// A key change as the stand-in keeps it, by its operation id.
struct StandInKeyOperation {
  std::string email;
  std::string state;  // "pending", "completed" or "failed"
  std::string newKey;
};

// The account service for tests and the local service stack: the JSON-over-HTTPS API under
// "/api/account/android/" on a loopback TLS server (TestHttpsServer) with the given identity.
// Endpoints, by their path under that prefix: "session", "legal/status", "email/start",
// "email/verify", "legal/accept", "browser", "key/start", "key/rotate/status", "key/rotate",
// "delete/access", "delete", "delete/status", "logout". Answers are JSON objects with the
// members the app reads; failures carry "error" (and Retry-After where the service would send
// one). A test can read the codes it e-mails, change its accounts, and script the next answers
// of any endpoint.
class AccountServiceStandIn {
 public:
  static constexpr const char* kPrefix = "/api/account/android/";

  // Listens on 127.0.0.1 at the port (0: a free one).
  explicit AccountServiceStandIn(const TestServerIdentity& identity, quint16 port = 0);
  ~AccountServiceStandIn();
  AccountServiceStandIn(const AccountServiceStandIn&) = delete;
  AccountServiceStandIn& operator=(const AccountServiceStandIn&) = delete;

  quint16 port() const { return _server.port(); }
  // "localhost:PORT": the web-site host a client of this stand-in is built with.
  QString siteHost() const;
  TestHttpsServer& server() { return _server; }

  // Accounts. addAccount replaces one of the same e-mail; giveKey changes the key of a known
  // one (keeping the rest of it) and adds an unknown one.
  StandInAccount& addAccount(const std::string& email, const std::string& key);
  void giveKey(const std::string& email, const std::string& key);
  StandInAccount* account(const std::string& email);
  // A session token of the account, as a verified code would give.
  std::string issueToken(const std::string& email);
  bool tokenValid(const std::string& token) const { return _tokens.count(token) != 0; }

  // The last sign-in and key-change codes e-mailed to the address, if any.
  std::optional<std::string> signInCode(const std::string& email) const;
  std::optional<std::string> keyChangeCode(const std::string& email) const;
  // The address's current codes answer "code_expired" from now on.
  void expireCodes(const std::string& email);
  // Called with ("sign-in" or "key-change", e-mail, code) for each code e-mailed.
  void onCode(
      std::function<void(const std::string&, const std::string&, const std::string&)> hook) {
    _onCode = std::move(hook);
  }
  // A second "email/start" for the address within this many seconds answers "email_cooldown"
  // with the time left in Retry-After; 0 (the default) turns the cooldown off.
  void setCodeCooldown(int seconds) { _cooldownSeconds = seconds; }

  // The document revisions the service requires (the app's own by default).
  void setRequiredRevisions(std::string data, std::string terms);
  // Only the terms change; the data revision stays. The empty text: the app's own terms again.
  void requireTerms(std::string terms);
  const std::string& requiredTermsRevision() const { return _termsRevision; }
  // The account's last acceptance becomes one of earlier terms, as when the service has
  // published the current terms since: it owes a new acceptance. False for an unknown address.
  bool requireNewAcceptance(const std::string& email);

  // What the service keeps across its restarts: accounts (with their keys and legal receipts),
  // session tokens, key changes, deletions and the required revisions; not the codes it
  // e-mailed. restore replaces all of these with what saved() gave; throws
  // std::runtime_error for a value that saved() cannot have given.
  nlohmann::ordered_json saved() const;
  void restore(const nlohmann::ordered_json& saved);
  // Called after each request the service answered and after each change made through this
  // interface (the access a test makes to an account() reference is not seen).
  void onChange(std::function<void()> hook) { _onChange = std::move(hook); }

  // How a new key change ends: at once, left pending (answered 202) or failed.
  enum class KeyChangeMode { complete, pending, fail };
  void setKeyChangeMode(KeyChangeMode mode) { _keyChangeMode = mode; }
  // Settles a pending key change: completed (the account gets the new key) or failed.
  void completeKeyOperation(const std::string& operationId);
  void failKeyOperation(const std::string& operationId);
  const std::map<std::string, StandInKeyOperation>& keyOperations() const { return _operations; }

  // How a deletion request ends: at once, or pending until completeDeletion.
  enum class DeletionMode { immediate, pending };
  void setDeletionMode(DeletionMode mode) { _deletionMode = mode; }
  void completeDeletion(const std::string& receipt);
  // The deletions asked for, by receipt: "pending" or "deleted".
  const std::map<std::string, std::string>& deletions() const { return _deletions; }

  // The next `count` calls of the endpoint get this answer instead of the service's own.
  void script(const QByteArray& endpoint, int count, TestHttpAnswer answer);
  // A JSON answer.
  static TestHttpAnswer json(int status, const nlohmann::ordered_json& body,
                             TestHeaders headers = {});

  // Called with each request the server read, before it is answered.
  void onRequest(std::function<void(const QByteArray& endpoint, const TestHttpRequest&)> hook) {
    _onRequest = std::move(hook);
  }
  // Every request the server read, and those of one endpoint.
  const QList<TestHttpRequest>& requests() const { return _server.requests(); }
  QList<TestHttpRequest> requestsTo(const QByteArray& endpoint) const;

 private:
  struct Code {
    std::string value;
    bool expired = false;
    int wrongAttempts = 0;
  };
  struct Scripted {
    int remaining;
    TestHttpAnswer answer;
  };
  using Json = nlohmann::ordered_json;

  TestHttpAnswer _answer(const TestHttpRequest& request);
  TestHttpAnswer _serve(const QByteArray& endpoint, const TestHttpRequest& request);
  TestHttpAnswer _withAccount(const TestHttpRequest& request,
                              const std::function<TestHttpAnswer(StandInAccount&)>& serve);
  TestHttpAnswer _emailStart(const Json& body);
  TestHttpAnswer _emailVerify(const Json& body);
  TestHttpAnswer _legalStatus(const Json& body);
  TestHttpAnswer _legalAccept(StandInAccount& account, const Json& body);
  TestHttpAnswer _keyRotate(StandInAccount& account, const Json& body);
  TestHttpAnswer _keyStatus(StandInAccount& account, const TestHttpRequest& request);
  TestHttpAnswer _delete(StandInAccount& account, const Json& body);
  TestHttpAnswer _deletionStatus(const TestHttpRequest& request);
  Json _accessOf(const StandInAccount& account) const;
  Json _operationReply(const std::string& id, const StandInKeyOperation& operation);
  std::string _newCode(const char* kind, const std::string& email);
  std::string _newReceipt(StandInAccount& account);
  void _changed() const {
    if (_onChange) _onChange();
  }
  bool _legalRequired(const StandInAccount& account) const;
  static std::optional<std::string> _checkLegal(const Json& legal, std::string& data,
                                                std::string& terms);

  TestHttpsServer _server;
  std::map<std::string, StandInAccount> _accounts;
  std::map<std::string, std::string> _tokens;  // token → e-mail
  std::map<std::string, Code> _signInCodes;
  std::map<std::string, Code> _keyChangeCodes;
  std::map<std::string, qint64> _lastCodeSent;  // e-mail → milliseconds since the epoch
  std::map<std::string, StandInKeyOperation> _operations;
  std::map<std::string, std::string> _deletions;       // receipt → status
  std::map<std::string, std::string> _deletionOwners;  // receipt → e-mail
  std::map<QByteArray, std::deque<Scripted>> _scripts;
  std::function<void(const std::string&, const std::string&, const std::string&)> _onCode;
  std::function<void(const QByteArray&, const TestHttpRequest&)> _onRequest;
  std::function<void()> _onChange;
  std::string _dataRevision;
  std::string _termsRevision;
  int _cooldownSeconds = 0;
  KeyChangeMode _keyChangeMode = KeyChangeMode::complete;
  DeletionMode _deletionMode = DeletionMode::immediate;
};

}  // namespace qox::testing
