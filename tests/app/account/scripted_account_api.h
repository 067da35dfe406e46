#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/ios_account_api.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"

namespace qox::app::testing {

// The account client over a scripted service: the real endpoints (their requests, reply checks
// and results) with the exchange itself answered from a script per endpoint path ("session",
// "email/verify", ...). A call without a script fails in transport. A held call waits until the
// test releases it; destroying the client ends held calls as an aborted request would.
class ScriptedAccountApi final : public IosAccountApi {
 public:
  // A reply object (the call succeeds with it) or a failure.
  using Outcome = std::variant<nlohmann::ordered_json, std::exception_ptr>;

  struct Call {
    QByteArray method;
    QString path;  // with its query
    std::optional<std::string> token;
    std::optional<std::string> receipt;
    std::optional<nlohmann::ordered_json> body;
  };

  explicit ScriptedAccountApi(core::Scheduler& scheduler);
  ~ScriptedAccountApi() override;

  // Makes an outcome from the call (to echo what it sent).
  using Responder = std::function<Outcome(const Call&)>;

  // Every later call of the endpoint.
  void answer(const QString& endpoint, Outcome outcome);
  // Only the next call (before the standing answer).
  void next(const QString& endpoint, Outcome outcome);
  void nextWith(const QString& endpoint, Responder responder);
  // The next call of the endpoint waits for release(); it then gets what was scripted for it.
  void hold(const QString& endpoint);
  void release(const QString& endpoint);
  bool holding(const QString& endpoint) const;

  // Failures as the real client raises them.
  static Outcome serviceError(const std::string& code, std::int64_t retryAfter = 0);
  static Outcome connectionFailure();
  static Outcome timeout();

  const std::vector<Call>& calls() const { return _calls; }
  int count(const QString& endpoint) const;

 protected:
  QCoro::Task<nlohmann::ordered_json> _call(QByteArray method, QString path,
                                            CallOptions options) override;

 private:
  using Gate = core::OneShot<Outcome>;

  core::Scheduler& _scheduler;
  std::map<QString, Outcome> _standing;
  std::map<QString, std::deque<Responder>> _next;
  std::map<QString, int> _holdNext;
  std::multimap<QString, std::pair<std::shared_ptr<Gate>, Outcome>> _held;
  std::vector<Call> _calls;
};

}  // namespace qox::app::testing
