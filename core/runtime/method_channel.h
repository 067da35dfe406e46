#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/runtime/app_export.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/scheduler.h"

namespace qox::core {

// One call on a method channel: the method's name and its arguments in the standard method
// encoding (null, bool, integers, doubles, strings, byte arrays, lists and string-keyed maps,
// carried as QVariant).
struct MethodCall {
  QString method;
  QVariant arguments;
};

// The other end answered a call with an error (its handler threw one): a code, a readable
// message and optional details. Text form "PlatformException(code, message, details, null)".
class QOX_APP_EXPORT PlatformException : public DomainError {
 public:
  PlatformException(std::string code, std::string message = {}, QVariant details = {});

  const std::string& code() const noexcept { return _code; }
  const std::string& errorMessage() const noexcept { return _errorMessage; }
  const QVariant& details() const noexcept { return _details; }

 private:
  std::string _code;
  std::string _errorMessage;
  QVariant _details;
};

// Nobody answers the method on the other end: no handler is set, the handler does not know the
// method (it threw MethodNotImplemented), or the other end is gone.
class QOX_APP_EXPORT MissingPluginException : public DomainError {
 public:
  MissingPluginException(const QString& method, const QString& channel);
};

// Thrown by a handler for a method it does not serve.
struct QOX_APP_EXPORT MethodNotImplemented {};

// One end of an in-process method channel between the desktop runner and the app. Both ends
// have the same name; a call made on one end runs the handler of the other. Calls are delivered
// through the scheduler after the calling step returns, and replies likewise, so neither side
// is ever re-entered from inside its own call.
class QOX_APP_EXPORT MethodChannel {
 public:
  // Serves one call: the reply value, or PlatformException / MethodNotImplemented thrown.
  using Handler = std::function<QCoro::Task<QVariant>(MethodCall call)>;

  // The two ends of a new channel.
  static std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<MethodChannel>> makePair(
      QString name, Scheduler& scheduler);

  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const QString& name() const;

  // Replaces this end's handler; an empty one removes it. A call already being served finishes
  // with the handler it started with.
  void setMethodCallHandler(Handler handler);

  // Calls the method on the other end and gives its reply; throws PlatformException or
  // MissingPluginException.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

 private:
  struct Link;
  MethodChannel(std::shared_ptr<Link> link, int side);

  std::shared_ptr<Link> _link;
  int _side;
};

}  // namespace qox::core
