/*
 * Shows and removes the notice that the VPN is holding traffic, in Russian or English. showHeld()
 * picks the texts and awaits the call to the platform settings, clear() starts one without
 * waiting, and both pass it through _guard(), which swallows an error after printing it. Two
 * listeners do the rest: the notice's action runs the disconnect, and a connected engine status
 * can remove the notice.
 */
#include "app/supervision/tunnel_down_alert.h"

#include <QDebug>

#include <exception>
#include <memory>
#include <utility>

#include "app/l10n/app_localizations_ru.h"
#include "app/l10n/lookup_app_localizations.h"

namespace qox::app {

namespace {

struct NoticeTexts {
  const char* title;
  const char* body;
  const char* action;
  const char* channel;
};

// Indexed by [russian][refused]. Every title fits the runner's 63 characters and every body
// its 255.
const NoticeTexts kTexts[2][2] = {
    {
        {"No connection, the VPN is holding traffic",
         "The VPN stays on. The connection comes back by itself once the network or the server "
         "is available.",
         "Turn VPN off", "VPN reconnecting"},
        {"Access is not active",
         "The VPN stays on, but there is no internet: your access has ended or the key is no "
         "longer valid. Turn the VPN off to renew.",
         "Turn VPN off", "VPN reconnecting"},
    },
    {
        {"Нет связи, VPN удерживает трафик",
         "VPN остаётся включённым. Связь вернётся сама, как только появится сеть или сервер.",
         "Выключить VPN", "Переподключение VPN"},
        {"Доступ не активен",
         "VPN остаётся включённым, но интернета нет: доступ закончился или ключ больше не "
         "действует. Выключите VPN, чтобы продлить доступ.",
         "Выключить VPN", "Переподключение VPN"},
    },
};

bool russianFor(const QString& language) {
  try {
    const auto localizations = lookupAppLocalizations(AppLocale{language, {}});
    // Asks which localization the app itself would load instead of comparing language codes, so
    // the notice follows the app's own choice.
    return dynamic_cast<const AppLocalizationsRu*>(localizations.get()) != nullptr;
  } catch (const std::exception&) {
    // A language the lookup throws on gets the English texts.
    return false;
  }
}

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

TunnelDownAlert::TunnelDownAlert(const VpnSettings& settings, std::function<QString()> appLanguage,
                                 std::function<QCoro::Task<>()> disconnect)
    : _settings(settings),
      _appLanguage(std::move(appLanguage)),
      _disconnect(std::move(disconnect)) {}

QCoro::Task<> TunnelDownAlert::showHeld(bool refused) {
  const bool russian = _appLanguage && russianFor(_appLanguage());
  // For example, Russian and refused reads kTexts[1][1], "Доступ не активен".
  const NoticeTexts& texts = kTexts[russian ? 1 : 0][refused ? 1 : 0];
  co_await _guard(
      _settings.showTunnelDown(QString::fromUtf8(texts.title), QString::fromUtf8(texts.body),
                               QString::fromUtf8(texts.channel), QString::fromUtf8(texts.action),
                               QStringLiteral("disconnect")));
}

// The task is dropped here; _guard() is static and owns the call, so it needs nothing from the
// alert while it runs on.
void TunnelDownAlert::clear() { _guard(_settings.clearTunnelDown()); }

void TunnelDownAlert::listenForUserOff() {
  try {
    // Captures a copy of the function, not the alert, so the handler does not depend on the
    // alert's lifetime.
    _settings.onUserTurnedOff([disconnect = _disconnect]() -> QCoro::Task<> {
      if (disconnect) return disconnect();
      // Calling an empty std::function would throw, so a finished task is returned instead.
      return []() -> QCoro::Task<> { co_return; }();
    });
  } catch (const std::exception&) {
    // Without the handlers the notice only loses its menu action.
  }
}

void TunnelDownAlert::followTunnel(State<core::TunnelStatusPtr>& rawStatus,
                                   const State<bool>& startStalled, const State<bool>& holding) {
  _statuses = rawStatus.listen([this, &startStalled, &holding](const core::TunnelStatusPtr& s) {
    if (!s || s->state != core::TunnelState::connected) return;
    // The engine can report connected while the tunnel is only being held; in these two cases the
    // notice still applies.
    if (startStalled.get() || holding.get()) return;
    clear();
  });
}

// Also started without an awaiter: catches everything itself.
QCoro::Task<> TunnelDownAlert::_guard(QCoro::Task<> call) {
  std::exception_ptr error;
  try {
    co_await call;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) qDebug().noquote() << QStringLiteral("tunnel-down alert: ") + errorText(error);
}

}  // namespace qox::app
