// Arbitrary bytes as the diagnostics endpoint's answers. The first byte picks the status and
// which answer it is (the poll for a request id, the idempotent post after a poll that named a
// report or none, or a plain post); the rest is the body. Whatever comes, a report counts as
// sent only on a 200 answer, and the idempotent post only when it names a well-formed report
// id (the one the poll named, when it named one).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QString>

#include "app/report/diag_client.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::app;
using qox::fuzz::require;

namespace {

bool isReportId(const QString& id) {
  if (id.size() != 8) return false;
  for (const QChar c : id) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<int, 10> kStatus{200, 201, 202, 400, 404, 409, 413, 429, 500, 503};
  const int status = kStatus[data[0] % kStatus.size()];
  const int answer = (data[0] / kStatus.size()) % 4;
  const DiagClient::Response response{
      status, QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1))};
  const QString named = QStringLiteral("Ab3dEf9h");
  if (answer == 0) {
    const DiagClient::PollOutcome poll = DiagClient::_readPoll(response);
    if (!poll.end) require(status == 200);
    if (poll.acceptedId) require(!poll.end && isReportId(*poll.acceptedId));
    if (poll.end) require(std::holds_alternative<DiagRefused>(*poll.end));
    return 0;
  }
  const DiagResult result =
      answer == 3 ? DiagClient::_interpret(response)
                  : DiagClient::_readPost(response, answer == 2 ? std::optional(named) : std::nullopt);
  if (const auto* sent = std::get_if<DiagSent>(&result)) {
    require(status == 200);
    if (answer != 3) require(isReportId(sent->id));
    if (answer == 2) require(sent->id == named);
  } else {
    const auto& refused = std::get<DiagRefused>(result);
    require(status != 200 || refused.refusal == DiagRefusal::unavailable);
    require(!refused.status || *refused.status == status);
  }
  return 0;
}
