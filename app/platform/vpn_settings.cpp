/*
 * Sends notice requests as method calls with named arguments on the system channel, and answers
 * incoming calls on both channels through one shared handler. The work is done in coroutines,
 * which hold their own references to what they use after a wait.
 */
#include "app/platform/vpn_settings.h"

#include <QVariantMap>

#include <utility>

namespace qox::app {

VpnSettings::VpnSettings(std::shared_ptr<core::MethodChannel> system,
                         std::shared_ptr<core::MethodChannel> engine)
    : _system(std::move(system)), _engine(std::move(engine)) {}

QCoro::Task<> VpnSettings::showTunnelDown(QString title, QString body, QString channel,
                                          QString action, QString launchAction) const {
  const QVariantMap arguments{
      {QStringLiteral("channel"), channel},
      {QStringLiteral("title"), title},
      {QStringLiteral("body"), body},
      {QStringLiteral("action"), action},
      {QStringLiteral("launchAction"), launchAction},
  };
  // The local copy keeps the channel alive across the wait, even if this object is destroyed
  // meanwhile.
  auto system = _system;
  co_await system->invokeMethod(QStringLiteral("showTunnelDown"), arguments);
}

QCoro::Task<> VpnSettings::clearTunnelDown() const {
  auto system = _system;
  co_await system->invokeMethod(QStringLiteral("clearTunnelDown"));
}

namespace {

// Takes both arguments by value: the coroutine keeps its parameters, while the calling lambda's
// captures may be gone before the callback finishes.
QCoro::Task<QVariant> serveCall(std::shared_ptr<std::function<QCoro::Task<>()>> callback,
                                core::MethodCall call) {
  // An empty callback is skipped, since calling an empty std::function throws.
  if (call.method == QLatin1String("userTurnedOff") && *callback) co_await (*callback)();
  co_return QVariant();
}

}  // namespace

void VpnSettings::onUserTurnedOff(std::function<QCoro::Task<>()> callback) const {
  auto shared = std::make_shared<std::function<QCoro::Task<>()>>(std::move(callback));
  core::MethodChannel::Handler handler = [shared](core::MethodCall call) {
    return serveCall(shared, std::move(call));
  };
  _system->setMethodCallHandler(handler);
  _engine->setMethodCallHandler(handler);
}

}  // namespace qox::app
