#include "windows_engine/pipe_helper_transport.h"

#include <QtConcurrent/QtConcurrentRun>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <optional>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"
#include "qox/build_settings.h"
#include "windows_engine/helper_unavailable.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

// Why the pipe did not open, as the caller is told.
HelperUnavailable notOpened(const HelperPipe& pipe) {
  switch (pipe.outcome()) {
    case HelperPipe::Outcome::untrusted:
      return HelperUnavailable(HelperUnavailable::kUntrusted);
    case HelperPipe::Outcome::failed:
      return HelperUnavailable(HelperUnavailable::kConnectFailed + pipe.failure());
    case HelperPipe::Outcome::absent:
    case HelperPipe::Outcome::open:
      break;
  }
  return HelperUnavailable(HelperUnavailable::kNotRunning);
}

// How far beyond its request's limit a worker waits on its own clock.
constexpr Duration kBackstop = std::chrono::seconds(5);

QCoro::Task<HelperPipe::Exchange> exchangeEnd(QFuture<HelperPipe::Exchange> running) {
  co_return co_await running;
}

}  // namespace

PipeHelperTransport::PipeHelperTransport(Scheduler& scheduler)
    : PipeHelperTransport(scheduler, installedEndpoint()) {}

PipeHelperTransport::PipeHelperTransport(Scheduler& scheduler, HelperEndpoint endpoint)
    : _scheduler(scheduler), _endpoint(std::move(endpoint)) {}

HelperEndpoint PipeHelperTransport::installedEndpoint() {
#ifdef _WIN32
  return HelperEndpoint{R"(\\.\pipe\qox-helper)", 0};
#else
  // Root, but in a build against the local service stack, whose helper runs as the user.
  return HelperEndpoint{build::kHelperSocket,
                        build::kLocalStackBuild ? static_cast<std::uint32_t>(::getuid()) : 0u};
#endif
}

QCoro::Task<std::shared_ptr<HelperPipe>> PipeHelperTransport::_open() {
  std::shared_ptr<HelperPipe> pipe;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // The future is named: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<std::shared_ptr<HelperPipe>> opening = QtConcurrent::run([endpoint = _endpoint] {
      return std::make_shared<HelperPipe>(HelperPipe::open(endpoint));
    });
    pipe = co_await opening;
    if (pipe->isOpen()) co_return pipe;
    co_await _scheduler.sleep(kRetryDelay);
  }
  co_return pipe;
}

QCoro::Task<HelperReply> PipeHelperTransport::send(Json request) {
  const Duration limit = replyLimit(request);
  const std::string line = request.dump() + "\n";
  const auto pipe = co_await _open();
  if (!pipe->isOpen()) throw notOpened(*pipe);

  // The worker's own deadline lies beyond the limit: it only bounds a worker whose wait nobody
  // ends any more (a scheduler that stopped with the program).
  const auto backstop = std::chrono::ceil<std::chrono::milliseconds>(limit + kBackstop);
  QFuture<HelperPipe::Exchange> running =
      QtConcurrent::run([pipe, line, backstop] { return pipe->exchange(line, backstop); });
  // Unless the exchange ended, the worker's read is ended on the way out: at the limit, or
  // when nobody waits for this request any more.
  struct Abandon {
    std::shared_ptr<HelperPipe> pipe;
    bool ended = false;
    ~Abandon() {
      if (!ended) pipe->abort();
    }
  } abandon{pipe};
  std::optional<HelperPipe::Exchange> exchange;
  try {
    exchange = co_await withTimeout(_scheduler, exchangeEnd(std::move(running)), limit,
                                    HelperUnavailable::kNoAnswer);
  } catch (const TimeoutError&) {
  }
  if (!exchange) throw HelperUnavailable(HelperUnavailable::kNoAnswer);
  abandon.ended = true;
  pipe->close();
  if (exchange->failure != nullptr) throw HelperUnavailable(exchange->failure);
  co_return HelperReply::fromBytes(exchange->reply);
}

Duration PipeHelperTransport::replyLimit(const Json& request) {
  const auto op = request.find("op");
  const bool update = op != request.end() && *op == "update";
  return update ? kUpdateReplyLimit : kReplyLimit;
}

QCoro::Task<bool> PipeHelperTransport::isInstalled() {
  const auto pipe = co_await _open();
  if (pipe->isOpen()) {
    pipe->close();
    co_return true;
  }
  if (pipe->outcome() == HelperPipe::Outcome::absent) co_return false;
  throw notOpened(*pipe);
}

}  // namespace qox::core
