#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/report/diag_client.h"
#include "core/diagnostics/diag_report_encoding.h"
#include "tests/app/report/diag_result_printers.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/standins/diag-service/diag_service.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {

using namespace std::chrono_literals;
using qox::testing::DiagScript;
using qox::testing::DiagService;
using qox::testing::FakeScheduler;
using qox::testing::TestHttpsServer;
using qox::testing::TestPki;

inline const QString kKey = "Key_0123456789";
inline const QString kRequestId = "0123456789abcdef0123456789abcdef";

inline DiagResult sent(QString id) { return DiagSent{std::move(id)}; }
inline DiagResult refused(DiagRefusal refusal, std::optional<int> status = std::nullopt) {
  return DiagRefused{refusal, status};
}

// The request's headers that the client sets itself, as "Name: value", in the order sent.
inline std::vector<std::string> ourHeaders(const qox::testing::TestHttpRequest& request) {
  std::vector<std::string> ours;
  for (const auto& [name, value] : request.headers) {
    const QByteArray n = name.toLower();
    if (n == "idempotency-key" || n == "content-type" || n == "content-encoding" || n == "accept" ||
        n == "user-agent" || n.startsWith("x-")) {
      ours.push_back((name + ": " + value).toStdString());
    }
  }
  return ours;
}

// A task started now, to be driven by the test.
template <typename T>
struct Started {
  explicit Started(QCoro::Task<T> task)
      : outcome(std::make_shared<qox::testing::detail::TaskOutcome<T>>()),
        runner(qox::testing::detail::capture<T>(std::move(task), outcome)) {}
  bool done() const { return outcome->done; }
  T result() {
    if (!outcome->done) throw std::logic_error("the task has not ended");
    if (outcome->error) std::rethrow_exception(outcome->error);
    return *outcome->value;
  }
  std::shared_ptr<qox::testing::detail::TaskOutcome<T>> outcome;
  QCoro::Task<> runner;
};

// The upload client's tests: the diagnostics stand-in knowing kKey, and clients trusting only
// the root it was issued by.
class DiagClientTest : public ::testing::Test {
 protected:
  // A client over the given bases, trusting the test root only.
  std::unique_ptr<DiagClient> client(
      QList<QUrl> bases,
      std::optional<core::DeviceIdentity> device = core::DeviceIdentity("device-7", "windows")) {
    return std::make_unique<DiagClient>(
        scheduler, std::move(bases), std::move(device),
        core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}));
  }
  std::unique_ptr<DiagClient> client() { return client({service.base()}); }

  DiagResult run(QCoro::Task<DiagResult> task) { return runTask(std::move(task), &scheduler); }

  // The owner check of a native send: the answers in turn, then true.
  DiagClient::StillOwned owned(std::deque<bool> answers = {}) {
    auto left = std::make_shared<std::deque<bool>>(std::move(answers));
    return [left, this]() -> QCoro::Task<bool> {
      ++ownerChecks;
      if (left->empty()) co_return true;
      const bool answer = left->front();
      left->pop_front();
      co_return answer;
    };
  }

  FakeScheduler scheduler;
  TestPki root = TestPki::root("QOX report test root");
  DiagService service{root.issueServer(), {kKey.toLatin1()}};
  QByteArray body = core::encodeDiagReport(core::testing::fullReport());
  int ownerChecks = 0;
};

}  // namespace qox::app::testing
