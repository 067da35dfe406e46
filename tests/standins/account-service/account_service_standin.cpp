/*
 * Plays the account service for tests over a test HTTP server, with accounts, tokens, codes, key
 * changes and deletions kept in maps. A request enters at `_answer`, which uses up scripted
 * answers first and otherwise lets `_serve` choose the endpoint; signed-in endpoints pass through
 * `_withAccount`, which turns the bearer token into a stored account. Sign-in needs a code from
 * email/start before email/verify, and a new key needs one from key/start before key/rotate. Tests
 * steer the same state from outside through the public methods, for example to finish a pending
 * operation. `saved` and `restore` carry the lasting part of that state as JSON.
 */
#include "tests/standins/account-service/account_service_standin.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <QUrlQuery>

#include <algorithm>
#include <stdexcept>

namespace qox::testing {
namespace {

using Json = nlohmann::ordered_json;

// The document revisions the service requires unless told otherwise.
constexpr const char* kDataRevision = "data-v18/privacy-2026-10-26";
constexpr const char* kTermsRevision = "terms-2026-10-15";
// The terms an account accepted before the current ones were published.
constexpr const char* kEarlierTermsRevision = "terms-2026-06-01";

// Gives the form under which accounts, codes and cooldown times are stored, so " A@X " and "a@x"
// mean the same account. Any lookup by email has to go through it.
std::string normalised(const std::string& email) {
  return QString::fromStdString(email).trimmed().toLower().toStdString();
}

// Gives two lowercase digits per byte, so 32 bytes make 64 characters. A value of 171 becomes
// "ab": 171 >> 4 is 10 and 171 & 15 is 11.
std::string randomHex(int bytes) {
  std::string out;
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    const auto value = QRandomGenerator::system()->bounded(256);
    out += digits[value >> 4];
    out += digits[value & 15];
  }
  return out;
}

// The alphabet leaves out I, O, l, 0 and 1, which makes 57 characters. The bound in the loop is
// exclusive and has to change together with the alphabet.
std::string randomKey() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string key;
  for (int i = 0; i < 24; ++i) key += alphabet[QRandomGenerator::system()->bounded(57)];
  return key;
}

// Length counts characters, not bytes, and capital digits are refused.
bool isHex(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A missing key, a value of another type and a body that is no object all give nullopt. A code
// sent as the number 123456 therefore counts as absent, while an empty string is still returned.
std::optional<std::string> textOf(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The 7 is the length of "Bearer " with its space. Another scheme gives an empty token, which
// `_withAccount` then looks up like any other.
QByteArray bearerOf(const TestHttpRequest& request) {
  const QByteArray header = request.header("Authorization");
  return header.startsWith("Bearer ") ? header.mid(7) : QByteArray();
}

TestHttpAnswer failure(int status, const char* code) {
  return AccountServiceStandIn::json(status, Json{{"error", code}});
}

}  // namespace

AccountServiceStandIn::AccountServiceStandIn(const TestServerIdentity& identity, quint16 port)
    : _server(identity, nullptr, port),
      _dataRevision(kDataRevision),
      _termsRevision(kTermsRevision) {
  // The handler keeps `this`, so the object must stay at its address for as long as the server can
  // call it.
  _server.setHandler([this](const TestHttpRequest& request) { return _answer(request); });
}

AccountServiceStandIn::~AccountServiceStandIn() = default;

QString AccountServiceStandIn::siteHost() const {
  return QStringLiteral("localhost:%1").arg(port());
}

// An account already stored under the same email is overwritten whole, including its deleted mark,
// accepted revisions and receipts. The reference points into the map, so changes made through it
// take effect on later requests.
StandInAccount& AccountServiceStandIn::addAccount(const std::string& email,
                                                  const std::string& key) {
  StandInAccount account;
  account.email = normalised(email);
  account.key = key;
  StandInAccount& added = _accounts[account.email] = account;
  _changed();
  return added;
}

// Unlike addAccount, this leaves the other fields of a known account as they are.
void AccountServiceStandIn::giveKey(const std::string& email, const std::string& key) {
  StandInAccount* known = account(email);
  if (known == nullptr) {
    addAccount(email, key);
    return;
  }
  known->key = key;
  _changed();
}

// Returns null for an unknown email. An account marked as deleted is still found, so callers that
// care have to check the mark themselves.
StandInAccount* AccountServiceStandIn::account(const std::string& email) {
  const auto it = _accounts.find(normalised(email));
  return it == _accounts.end() ? nullptr : &it->second;
}

// Does not check that the account exists: a token for an unknown email is issued, and requests
// with it get 410. Tokens issued earlier for the same email stay valid.
std::string AccountServiceStandIn::issueToken(const std::string& email) {
  const std::string token = randomHex(32);
  _tokens[token] = normalised(email);
  _changed();
  return token;
}

// Returns an expired code as well; nullopt means that none was sent or that it has been used up.
std::optional<std::string> AccountServiceStandIn::signInCode(const std::string& email) const {
  const auto it = _signInCodes.find(normalised(email));
  if (it == _signInCodes.end()) return std::nullopt;
  return it->second.value;
}

std::optional<std::string> AccountServiceStandIn::keyChangeCode(const std::string& email) const {
  const auto it = _keyChangeCodes.find(normalised(email));
  if (it == _keyChangeCodes.end()) return std::nullopt;
  return it->second.value;
}

// Marks the codes instead of erasing them, because a correct but old code has to answer
// "code_expired" where a missing one answers "code_invalid".
void AccountServiceStandIn::expireCodes(const std::string& email) {
  const std::string key = normalised(email);
  if (auto it = _signInCodes.find(key); it != _signInCodes.end()) it->second.expired = true;
  if (auto it = _keyChangeCodes.find(key); it != _keyChangeCodes.end()) it->second.expired = true;
}

// Accounts keep the revisions they accepted, so those that differ from the new ones are asked to
// accept again.
void AccountServiceStandIn::setRequiredRevisions(std::string data, std::string terms) {
  _dataRevision = std::move(data);
  _termsRevision = std::move(terms);
  _changed();
}

// An empty argument goes back to the built-in terms revision.
void AccountServiceStandIn::requireTerms(std::string terms) {
  _termsRevision = terms.empty() ? std::string(kTermsRevision) : std::move(terms);
  _changed();
}

// Puts the account back on the earlier terms, which makes acceptance required as long as the
// service asks for any other terms revision. Returns false for an unknown email.
bool AccountServiceStandIn::requireNewAcceptance(const std::string& email) {
  StandInAccount* owner = account(email);
  if (owner == nullptr) return false;
  owner->acceptedTermsRevision = kEarlierTermsRevision;
  _changed();
  return true;
}

// Codes, cooldown times, scripted answers and the key-change and deletion modes are not part of
// the saved state.
Json AccountServiceStandIn::saved() const {
  Json accounts = Json::array();
  for (const auto& [email, a] : _accounts) {
    accounts.push_back({{"email", a.email},
                        {"key", a.key},
                        {"trial", a.trial},
                        {"daysLeft", a.daysLeft},
                        {"status", a.status},
                        {"acceptedDataRevision", a.acceptedDataRevision},
                        {"acceptedTermsRevision", a.acceptedTermsRevision},
                        {"deleted", a.deleted},
                        {"deletionAvailable", a.deletionAvailable},
                        {"legalReceipts", a.legalReceipts}});
  }
  Json operations = Json::object();
  for (const auto& [id, operation] : _operations) {
    operations[id] = {
        {"email", operation.email}, {"state", operation.state}, {"newKey", operation.newKey}};
  }
  Json deletions = Json::object();
  for (const auto& [receipt, status] : _deletions) {
    const auto owner = _deletionOwners.find(receipt);
    deletions[receipt] = {{"status", status},
                          {"email", owner == _deletionOwners.end() ? "" : owner->second}};
  }
  return Json{{"schema", 1},
              {"dataRevision", _dataRevision},
              {"termsRevision", _termsRevision},
              {"accounts", std::move(accounts)},
              {"tokens", _tokens},
              {"keyOperations", std::move(operations)},
              {"deletions", std::move(deletions)}};
}

// Reads everything into locals first and assigns the members at the end, so input that fails
// halfway leaves the running state untouched. Missing fields and wrong types surface as a
// std::runtime_error.
void AccountServiceStandIn::restore(const Json& saved) {
  try {
    // This exception is not a JSON one, so it passes the catch below with its own text.
    if (saved.at("schema") != 1) throw std::runtime_error("an unknown schema");
    std::map<std::string, StandInAccount> accounts;
    for (const Json& entry : saved.at("accounts")) {
      StandInAccount a;
      a.email = normalised(entry.at("email").get<std::string>());
      a.key = entry.at("key").get<std::string>();
      a.trial = entry.at("trial").get<bool>();
      a.daysLeft = entry.at("daysLeft").get<std::int64_t>();
      a.status = entry.at("status").get<std::string>();
      a.acceptedDataRevision = entry.at("acceptedDataRevision").get<std::string>();
      a.acceptedTermsRevision = entry.at("acceptedTermsRevision").get<std::string>();
      a.deleted = entry.at("deleted").get<bool>();
      a.deletionAvailable = entry.at("deletionAvailable").get<bool>();
      a.legalReceipts = entry.at("legalReceipts").get<std::vector<std::string>>();
      accounts[a.email] = std::move(a);
    }
    auto tokens = saved.at("tokens").get<std::map<std::string, std::string>>();
    std::map<std::string, StandInKeyOperation> operations;
    for (const auto& [id, entry] : saved.at("keyOperations").items()) {
      operations[id] = StandInKeyOperation{entry.at("email").get<std::string>(),
                                           entry.at("state").get<std::string>(),
                                           entry.at("newKey").get<std::string>()};
    }
    std::map<std::string, std::string> deletions;
    std::map<std::string, std::string> owners;
    for (const auto& [receipt, entry] : saved.at("deletions").items()) {
      deletions[receipt] = entry.at("status").get<std::string>();
      owners[receipt] = entry.at("email").get<std::string>();
    }
    std::string data = saved.at("dataRevision").get<std::string>();
    std::string terms = saved.at("termsRevision").get<std::string>();
    // Nothing from here on reads the input any more, so the members change together.
    _accounts = std::move(accounts);
    _tokens = std::move(tokens);
    _operations = std::move(operations);
    _deletions = std::move(deletions);
    _deletionOwners = std::move(owners);
    _dataRevision = std::move(data);
    _termsRevision = std::move(terms);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("the saved account service does not read: ") + e.what());
  }
}

// Acts on pending operations alone, so a repeated call cannot put an old key back over a newer
// one. The account gets its new key here, not when the change was requested.
void AccountServiceStandIn::completeKeyOperation(const std::string& operationId) {
  const auto it = _operations.find(operationId);
  if (it == _operations.end() || it->second.state != "pending") return;
  it->second.state = "completed";
  if (auto* owner = account(it->second.email)) owner->key = it->second.newKey;
  _changed();
}

// The account keeps its present key, and an operation that is already finished keeps its state.
void AccountServiceStandIn::failKeyOperation(const std::string& operationId) {
  const auto it = _operations.find(operationId);
  if (it != _operations.end() && it->second.state == "pending") it->second.state = "failed";
  _changed();
}

// The account is marked, not erased. Its tokens therefore still resolve and answer 410 instead of
// 401.
void AccountServiceStandIn::completeDeletion(const std::string& receipt) {
  const auto it = _deletions.find(receipt);
  if (it == _deletions.end()) return;
  it->second = "deleted";
  if (auto* owner = account(_deletionOwners[receipt])) owner->deleted = true;
  _changed();
}

// Answers for one endpoint queue up in the order given. With A scripted for 2 requests and B for
// 1, the replies are A, A, B, and after that the service answers by itself. The endpoint is named
// without the path prefix.
void AccountServiceStandIn::script(const QByteArray& endpoint, int count, TestHttpAnswer answer) {
  _scripts[endpoint].push_back(Scripted{count, std::move(answer)});
}

// Extra headers come after Content-Type, as Retry-After does in the cooldown answer.
TestHttpAnswer AccountServiceStandIn::json(int status, const Json& body, TestHeaders headers) {
  TestHttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.headers.append(headers);
  answer.body = QByteArray::fromStdString(body.dump());
  return answer;
}

QList<TestHttpRequest> AccountServiceStandIn::requestsTo(const QByteArray& endpoint) const {
  QList<TestHttpRequest> found;
  for (const auto& request : requests()) {
    if (request.path == kPrefix + endpoint) found.append(request);
  }
  return found;
}

// Scripted answers skip `_serve`, so such a request changes no account, code or token.
TestHttpAnswer AccountServiceStandIn::_answer(const TestHttpRequest& request) {
  if (!request.path.startsWith(kPrefix)) return failure(404, "not_found");
  const QByteArray endpoint = request.path.mid(qsizetype(std::char_traits<char>::length(kPrefix)));
  // Runs before the queue is looked at, so the callback can still script the answer to this very
  // request.
  if (_onRequest) _onRequest(endpoint, request);
  // Used-up entries are dropped on the following request, not at once, because the answer is still
  // read from the front entry after its count reaches 0. Entries scripted with a count of 0 or
  // less go the same way.
  auto& queue = _scripts[endpoint];
  while (!queue.empty() && queue.front().remaining <= 0) queue.pop_front();
  if (!queue.empty()) {
    --queue.front().remaining;
    return queue.front().answer;
  }
  TestHttpAnswer answer = _serve(endpoint, request);
  _changed();
  return answer;
}

// Endpoints wrapped in `post` answer 405 to a GET. Those that test the method in their own
// condition fall through to the 404 at the end when it does not fit.
TestHttpAnswer AccountServiceStandIn::_serve(const QByteArray& endpoint,
                                             const TestHttpRequest& request) {
  const bool get = request.method == "GET";
  // An empty body counts as an empty object, so requests without one pass the check below. The
  // `false` turns parse exceptions off and yields a discarded value instead, which becomes a 400,
  // as does an array or a bare value.
  const Json body = request.body.isEmpty()
                        ? Json::object()
                        : Json::parse(request.body.toStdString(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return failure(400, "bad_request");
  // Any method other than GET is let through, and `serve` runs only then.
  const auto post = [&](auto serve) { return get ? failure(405, "method_not_allowed") : serve(); };
  if (endpoint == "email/start") return post([&] { return _emailStart(body); });
  if (endpoint == "email/verify") return post([&] { return _emailVerify(body); });
  if (endpoint == "legal/status") return post([&] { return _legalStatus(body); });
  // Works without a token: once the account is deleted, `_withAccount` would answer 410, so the
  // receipt alone has to be enough.
  if (endpoint == "delete/status") return _deletionStatus(request);
  if (endpoint == "session" && get) {
    return _withAccount(request, [&](StandInAccount& a) { return json(200, _accessOf(a)); });
  }
  if (endpoint == "legal/accept" && !get) {
    return _withAccount(request, [&](StandInAccount& a) { return _legalAccept(a, body); });
  }
  if (endpoint == "browser" && !get) {
    // The login value is new on each call and is not stored here.
    return _withAccount(request, [&](StandInAccount&) {
      const QString url = QStringLiteral("https://%1/account/from-app/#qox-login=%2")
                              .arg(siteHost(), QString::fromStdString(randomHex(32)));
      return json(200, Json{{"url", url.toStdString()}});
    });
  }
  if (endpoint == "key/start" && !get) {
    return _withAccount(request, [&](StandInAccount& a) {
      // No code is sent while a key change of this account is still open.
      for (const auto& [id, operation] : _operations) {
        if (operation.email == a.email && operation.state == "pending") {
          return failure(409, "key_rotation_pending");
        }
      }
      _newCode("key-change", a.email);
      return json(200, Json{{"sent", true}});
    });
  }
  if (endpoint == "key/rotate" && !get) {
    return _withAccount(request, [&](StandInAccount& a) { return _keyRotate(a, body); });
  }
  if (endpoint == "key/rotate/status" && get) {
    return _withAccount(request, [&](StandInAccount& a) { return _keyStatus(a, request); });
  }
  if (endpoint == "delete/access" && get) {
    return _withAccount(request, [&](StandInAccount& a) {
      return json(200, Json{{"available", a.deletionAvailable}});
    });
  }
  if (endpoint == "delete" && !get) {
    return _withAccount(request, [&](StandInAccount& a) { return _delete(a, body); });
  }
  if (endpoint == "logout" && !get) {
    return _withAccount(request, [&](StandInAccount&) {
      // Ends this one session; other tokens of the account keep working. Erasing is possible here
      // because `_withAccount` does not touch its token iterator after calling `serve`.
      _tokens.erase(bearerOf(request).toStdString());
      return json(200, Json::object());
    });
  }
  return failure(404, "not_found");
}

// An unknown token gives 401, a token whose account is missing or marked as deleted gives 410.
// `serve` receives the stored account itself, so handlers change it directly.
TestHttpAnswer AccountServiceStandIn::_withAccount(
    const TestHttpRequest& request, const std::function<TestHttpAnswer(StandInAccount&)>& serve) {
  const auto token = _tokens.find(bearerOf(request).toStdString());
  if (token == _tokens.end()) return failure(401, "unauthorized");
  StandInAccount* owner = account(token->second);
  if (owner == nullptr || owner->deleted) return failure(410, "account_deleted");
  return serve(*owner);
}

TestHttpAnswer AccountServiceStandIn::_emailStart(const Json& body) {
  const auto email = textOf(body, "email");
  if (!email || email->find('@') == std::string::npos) return failure(400, "email_invalid");
  std::string data;
  std::string terms;
  // A missing "legal" becomes null, which the check refuses. The revisions read here are not kept;
  // acceptance is recorded when the code is verified.
  if (const auto refused = _checkLegal(body.value("legal", Json()), data, terms)) {
    return failure(400, refused->c_str());
  }
  const std::string key = normalised(*email);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (_cooldownSeconds > 0) {
    const auto last = _lastCodeSent.find(key);
    if (last != _lastCodeSent.end()) {
      // Whole elapsed seconds are subtracted, so the wait is rounded up. With a cooldown of 60 and
      // 12.5 seconds gone, 12500 / 1000 is 12 and 48 are left; at 60 full seconds nothing is left
      // and a new code goes out.
      const qint64 left = _cooldownSeconds - (now - last->second) / 1000;
      if (left > 0) {
        return json(429, Json{{"error", "email_cooldown"}},
                    {{"Retry-After", QByteArray::number(left)}});
      }
    }
  }
  // Set after the cooldown check, so refused requests do not lengthen the wait.
  _lastCodeSent[key] = now;
  _newCode("sign-in", key);
  // With the cooldown switched off, the reply still names 60 seconds.
  return json(200, Json{{"retryAfterSeconds", _cooldownSeconds > 0 ? _cooldownSeconds : 60}});
}

TestHttpAnswer AccountServiceStandIn::_emailVerify(const Json& body) {
  const auto email = textOf(body, "email");
  const auto code = textOf(body, "code");
  if (!email || !code) return failure(400, "bad_request");
  const std::string key = normalised(*email);
  const auto sent = _signInCodes.find(key);
  if (sent == _signInCodes.end()) return failure(400, "code_invalid");
  // Comes before the comparison: after five wrong codes even the right one is refused, until
  // email/start stores a new code with a new count.
  if (sent->second.wrongAttempts >= 5) return failure(429, "too_many_attempts");
  if (sent->second.value != *code) {
    ++sent->second.wrongAttempts;
    return failure(400, "code_invalid");
  }
  // Expiry is reported for the right code alone; a wrong one has already been answered as invalid.
  if (sent->second.expired) return failure(400, "code_expired");
  std::string data;
  std::string terms;
  // Consent may be left out here, but if it is sent it has to be complete. A refusal leaves the
  // code in place, so the client can try again with it.
  const bool withLegal = body.contains("legal");
  if (withLegal) {
    if (const auto refused = _checkLegal(body["legal"], data, terms)) {
      return failure(400, refused->c_str());
    }
  }
  // The code works once and is used up only after the checks above have passed.
  _signInCodes.erase(sent);
  StandInAccount* owner = account(key);
  // Signing in also registers: an unknown or deleted address gets a new account with a random key,
  // replacing the deleted entry.
  if (owner == nullptr || owner->deleted) owner = &addAccount(key, randomKey());
  Json reply = Json::object();
  reply["token"] = issueToken(key);
  // Has to come before `_accessOf`, whose legalRequired value is worked out from these two fields.
  if (withLegal) {
    owner->acceptedDataRevision = data;
    owner->acceptedTermsRevision = terms;
  }
  // Kept in a local because items() refers to the object it is called on, which must outlive the
  // loop.
  const Json access = _accessOf(*owner);
  for (const auto& [name, value] : access.items()) reply[name] = value;
  if (withLegal) reply["legalReceipt"] = _newReceipt(*owner);
  return json(200, reply);
}

TestHttpAnswer AccountServiceStandIn::_legalStatus(const Json& body) {
  const auto email = textOf(body, "email");
  if (!email) return failure(400, "bad_request");
  const StandInAccount* owner = account(*email);
  // An unknown address needs acceptance, as it has accepted nothing yet.
  return json(200, Json{{"required", owner == nullptr || _legalRequired(*owner)},
                        {"dataRevision", _dataRevision},
                        {"termsRevision", _termsRevision}});
}

TestHttpAnswer AccountServiceStandIn::_legalAccept(StandInAccount& account, const Json& body) {
  std::string data;
  std::string terms;
  if (const auto refused = _checkLegal(body.value("legal", Json()), data, terms)) {
    return failure(400, refused->c_str());
  }
  account.acceptedDataRevision = data;
  account.acceptedTermsRevision = terms;
  return json(200, Json{{"legalReceipt", _newReceipt(account)}});
}

// The client picks the operation id, 32 hex digits, and can repeat a request with it: the repeat
// reports the existing operation and starts no second one. The reply is 202 while pending and 200
// once completed or failed.
TestHttpAnswer AccountServiceStandIn::_keyRotate(StandInAccount& account, const Json& body) {
  const auto code = textOf(body, "code");
  const auto id = textOf(body, "operationId");
  if (!code || !id || !isHex(*id, 32)) return failure(400, "bad_request");
  // Looked up before the code is checked, because the first request has already used the code up
  // and a repeat would otherwise be refused.
  if (const auto known = _operations.find(*id); known != _operations.end()) {
    if (known->second.email != account.email) return failure(409, "operation_conflict");
    return json(known->second.state == "pending" ? 202 : 200, _operationReply(*id, known->second));
  }
  for (const auto& [other, operation] : _operations) {
    if (operation.email == account.email && operation.state == "pending") {
      return failure(409, "key_rotation_pending");
    }
  }
  const auto sent = _keyChangeCodes.find(account.email);
  if (sent == _keyChangeCodes.end() || sent->second.value != *code) {
    return failure(400, "code_invalid");
  }
  if (sent->second.expired) return failure(400, "code_expired");
  _keyChangeCodes.erase(sent);
  // The new key is chosen at the start, even for an operation that stays pending. Outside the
  // complete and fail modes it waits there for completeKeyOperation or failKeyOperation.
  StandInKeyOperation operation{account.email, "pending", randomKey()};
  if (_keyChangeMode == KeyChangeMode::complete) {
    operation.state = "completed";
    account.key = operation.newKey;
  } else if (_keyChangeMode == KeyChangeMode::fail) {
    operation.state = "failed";
  }
  _operations[*id] = operation;
  return json(operation.state == "pending" ? 202 : 200, _operationReply(*id, operation));
}

// Without an operationId it reports the pending operation of the account, with one it reports that
// operation in any state.
TestHttpAnswer AccountServiceStandIn::_keyStatus(StandInAccount& account,
                                                 const TestHttpRequest& request) {
  const qsizetype query = request.target.indexOf('?');
  const QUrlQuery parameters(query < 0 ? QString()
                                       : QString::fromLatin1(request.target.mid(query + 1)));
  const std::string wanted = parameters.queryItemValue("operationId").toStdString();
  for (const auto& [id, operation] : _operations) {
    // An operation of another account looks the same as an unknown id: a 200 with the state
    // "not_found".
    if (operation.email != account.email) continue;
    if (wanted.empty() ? operation.state == "pending" : id == wanted) {
      return json(200, _operationReply(id, operation));
    }
  }
  return json(200, Json{{"state", "not_found"}});
}

TestHttpAnswer AccountServiceStandIn::_delete(StandInAccount& account, const Json& body) {
  const auto receipt = textOf(body, "receipt");
  // The client makes up the receipt, 64 lowercase hex digits, and can later ask for the status
  // with it.
  if (!receipt || !isHex(*receipt, 64)) return failure(400, "bad_request");
  // Repeating a request reports the deletion already under way. Once the account is marked as
  // deleted, the repeat no longer gets here, since `_withAccount` answers 410 first.
  if (const auto known = _deletions.find(*receipt); known != _deletions.end()) {
    return json(200, Json{{"status", known->second}});
  }
  // completeDeletion finds the account to mark through this entry.
  _deletionOwners[*receipt] = account.email;
  if (_deletionMode == DeletionMode::immediate) {
    _deletions[*receipt] = "deleted";
    account.deleted = true;
  } else {
    _deletions[*receipt] = "pending";
  }
  return json(200, Json{{"status", _deletions[*receipt]}});
}

TestHttpAnswer AccountServiceStandIn::_deletionStatus(const TestHttpRequest& request) {
  if (request.method != "GET") return failure(405, "method_not_allowed");
  const auto known = _deletions.find(request.header("X-Deletion-Receipt").toStdString());
  if (known == _deletions.end()) return failure(404, "not_found");
  return json(200, Json{{"status", known->second}});
}

Json AccountServiceStandIn::_accessOf(const StandInAccount& account) const {
  return Json{{"email", account.email},   {"key", account.key},
              {"trial", account.trial},   {"daysLeft", account.daysLeft},
              {"status", account.status}, {"legalRequired", _legalRequired(account)}};
}

// Access data is added for a completed operation alone, so the new key does not show while it is
// pending or after it failed.
Json AccountServiceStandIn::_operationReply(const std::string& id,
                                            const StandInKeyOperation& operation) {
  Json reply{{"state", operation.state}, {"operationId", id}};
  if (operation.state == "completed") {
    if (const StandInAccount* owner = account(operation.email)) {
      // Works on a copy carrying the key of this operation. A late status request thus reports the
      // key that this change produced, even if the account has since received another, and the
      // stored account stays unchanged.
      StandInAccount changed = *owner;
      changed.key = operation.newKey;
      reply["access"] = _accessOf(changed);
    }
  }
  return reply;
}

// The receipt is "lr-" and 32 hex digits, and it is added to the account's list, which `saved`
// writes out.
std::string AccountServiceStandIn::_newReceipt(StandInAccount& account) {
  std::string receipt = "lr-" + randomHex(16);
  account.legalReceipts.push_back(receipt);
  return receipt;
}

// Draws from 0 to 999999 and pads to six digits, so 42 becomes "000042". The email must already be
// normalised, because it is used as the map key as it stands.
std::string AccountServiceStandIn::_newCode(const char* kind, const std::string& email) {
  const std::string code =
      QStringLiteral("%1")
          .arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'))
          .toStdString();
  // The conversion to std::string makes this compare the text; two plain pointers would compare
  // addresses. Any kind other than "sign-in" counts as a key change.
  auto& codes = std::string(kind) == "sign-in" ? _signInCodes : _keyChangeCodes;
  // Replaces the previous code of this address, so the newest one counts and starts unexpired.
  codes[email] = Code{code};
  // Called after storing, so the callback can already use the code.
  if (_onCode) _onCode(kind, email, code);
  return code;
}

bool AccountServiceStandIn::_legalRequired(const StandInAccount& account) const {
  return account.acceptedDataRevision != _dataRevision ||
         account.acceptedTermsRevision != _termsRevision;
}

// Returns the error code, or nullopt when the consent is complete. The revisions are not compared
// with the required ones: accepting an outdated revision succeeds, and `_legalRequired` goes on
// reporting true for the account.
std::optional<std::string> AccountServiceStandIn::_checkLegal(const Json& legal, std::string& data,
                                                              std::string& terms) {
  // The object test has to come first, since value() throws on other types. Both flags must be the
  // JSON value true; 1 or "true" is refused.
  if (!legal.is_object() || legal.value("dataConsent", Json()) != true ||
      legal.value("termsAccepted", Json()) != true) {
    return "legal_required";
  }
  const auto dataRevision = textOf(legal, "dataRevision");
  const auto termsRevision = textOf(legal, "termsRevision");
  if (!dataRevision || !termsRevision) return "legal_required";
  // The output arguments are written on success alone.
  data = *dataRevision;
  terms = *termsRevision;
  return std::nullopt;
}

}  // namespace qox::testing
