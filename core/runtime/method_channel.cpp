/*
 * Carries calls between two channel ends that share one Link, which holds a handler slot and an
 * alive flag per end. A call is posted to the scheduler, looks up the opposite end's handler on
 * delivery, and runs it in a detached coroutine. The outcome comes back through a one-shot gate on
 * which the caller is suspended, and a missing handler settles that gate with an error instead.
 */
#include "core/runtime/method_channel.h"

#include <array>
#include <exception>

#include "core/runtime/one_shot.h"

namespace qox::core {

namespace {

std::string variantText(const QVariant& value) {
  if (value.isNull() || !value.isValid()) return "null";
  return value.toString().toStdString();
}

}  // namespace

// The base is initialised before the members, so the text is built while code, message and details
// are still unmoved.
PlatformException::PlatformException(std::string code, std::string message, QVariant details)
    : DomainError("PlatformException", message,
                  "PlatformException(" + code + ", " + (message.empty() ? "null" : message) + ", " +
                      variantText(details) + ", null)"),
      _code(std::move(code)),
      _errorMessage(std::move(message)),
      _details(std::move(details)) {}

MissingPluginException::MissingPluginException(const QString& method, const QString& channel)
    : DomainError(
          "MissingPluginException",
          ("No implementation found for method " + method + " on channel " + channel).toStdString(),
          ("MissingPluginException(No implementation found for method " + method + " on channel " +
           channel + ")")
              .toStdString()) {}

// Both arrays are indexed by side, 0 for the first end of the pair and 1 for the second. The
// scheduler is held by reference and must outlive the link.
struct MethodChannel::Link {
  Link(QString channel, Scheduler& s) : name(std::move(channel)), scheduler(s) {}

  QString name;
  Scheduler& scheduler;
  std::array<std::shared_ptr<Handler>, 2> handlers;
  std::array<bool, 2> alive{true, true};
};

std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<MethodChannel>> MethodChannel::makePair(
    QString name, Scheduler& scheduler) {
  auto link = std::make_shared<Link>(std::move(name), scheduler);
  return {std::shared_ptr<MethodChannel>(new MethodChannel(link, 0)),
          std::shared_ptr<MethodChannel>(new MethodChannel(link, 1))};
}

MethodChannel::MethodChannel(std::shared_ptr<Link> link, int side)
    : _link(std::move(link)), _side(side) {}

MethodChannel::~MethodChannel() {
  _link->alive[static_cast<std::size_t>(_side)] = false;
  _link->handlers[static_cast<std::size_t>(_side)].reset();
}

const QString& MethodChannel::name() const { return _link->name; }

void MethodChannel::setMethodCallHandler(Handler handler) {
  _link->handlers[static_cast<std::size_t>(_side)] =
      handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

namespace {

using Gate = OneShot<QVariant>;

// Runs a handler to its end and hands its outcome to the waiting caller.
QCoro::Task<> serve(std::shared_ptr<MethodChannel::Handler> handler, MethodCall call,
                    std::shared_ptr<Gate> gate, QString channel) {
  // Copied first because the call is moved into the handler, yet the catch below still needs the
  // name.
  const QString method = call.method;
  try {
    QVariant reply = co_await (*handler)(std::move(call));
    gate->setValue(std::move(reply));
  } catch (const MethodNotImplemented&) {
    gate->setError(std::make_exception_ptr(MissingPluginException(method, channel)));
  } catch (...) {
    gate->setError(std::current_exception());
  }
}

}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  // The gate and link are shared with the posted work, so this end may be destroyed while the
  // reply is pending.
  auto gate = std::make_shared<Gate>(_link->scheduler);
  const auto other = static_cast<std::size_t>(1 - _side);
  _link->scheduler.post([link = _link, other, gate, call = MethodCall{method, arguments}] {
    // Looked up on delivery, not at the call, so a handler set or removed in between counts.
    auto handler = link->alive[other] ? link->handlers[other] : nullptr;
    if (!handler) {
      gate->setError(std::make_exception_ptr(MissingPluginException(call.method, link->name)));
      return;
    }
    serve(std::move(handler), call, gate, link->name);
  });
  co_return co_await gate->wait();
}

}  // namespace qox::core
