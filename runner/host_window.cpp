/*
 * Joins a window to the app shown in it. create makes two channel pairs, sets this side's handlers
 * and only then starts the app with the other ends. Links reach the app over the hand-off channel,
 * or wait in _linkQueue until it calls ready. The system channel controls the tray notice, which
 * decides whether a close hides the window or ends it; _hiddenByClose remembers a hidden close, so
 * that clearing the notice can finish it.
 */
#include "runner/host_window.h"

#include <QCloseEvent>
#include <QDebug>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <utility>

namespace qox::runner {
namespace {

const QString kHandoffChannelName = QStringLiteral("qox/handoff");
const QString kSystemChannelName = QStringLiteral("qox/system");

std::u16string utf16(const QString& text) {
  // The length is passed along, so text with a NUL inside is not cut short.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// A call whose reply nobody waits for; started without an awaiter, so it catches everything.
QCoro::Task<> sendWithoutReply(std::shared_ptr<core::MethodChannel> channel, QString method,
                               QVariant arguments) {
  // The parameters are held by value because the coroutine can outlive its caller; the shared
  // pointer keeps the channel alive even after the window has reset its own.
  try {
    co_await channel->invokeMethod(std::move(method), std::move(arguments));
  } catch (const core::MissingPluginException&) {
    // The app does not listen on this method: nothing to do.
  } catch (const core::DomainError& e) {
    qDebug().noquote() << channel->name() << "call answered badly:" << e.kind().c_str();
  } catch (...) {
    qDebug().noquote() << channel->name() << "call failed";
  }
}

}  // namespace

HostWindow::HostWindow(core::Scheduler& scheduler, std::unique_ptr<TrayShell> trayShell,
                       AppStarter startApp)
    : _scheduler(scheduler), _startApp(std::move(startApp)), _trayNotice(std::move(trayShell)) {
  _trayNotice.setResultHandler([this](TrayCallbackResult result) { onTrayResult(result); });
}

// The handlers hold a bare this, so they are removed before the members go. A channel that is
// still held elsewhere can then no longer call into the window.
HostWindow::~HostWindow() {
  _trayNotice.remove();
  _trayNotice.setResultHandler({});
  if (_systemChannel) _systemChannel->setMethodCallHandler({});
  if (_handoffChannel) _handoffChannel->setMethodCallHandler({});
  _systemChannel.reset();
  _handoffChannel.reset();
}

bool HostWindow::create(const QString& title, QPoint origin, QSize size,
                        std::optional<QString> startLink) {
  // _handoffChannel is set by a successful create, so a second call is refused before it touches
  // the window.
  if (_handoffChannel || !createScaled(title, origin, size)) return false;

  auto [handoffRunner, handoffApp] = core::MethodChannel::makePair(kHandoffChannelName, _scheduler);
  auto [systemRunner, systemApp] = core::MethodChannel::makePair(kSystemChannelName, _scheduler);
  _handoffChannel = handoffRunner;
  _systemChannel = systemRunner;
  // The handlers are in place before the app can make its first call.
  _handoffChannel->setMethodCallHandler(
      [this](core::MethodCall call) { return handleHandoffCall(std::move(call)); });
  _systemChannel->setMethodCallHandler(
      [this](core::MethodCall call) { return handleSystemCall(std::move(call)); });

  QPointer<HostWindow> self(this);
  _startApp(
      app::AppHost(_scheduler, handoffApp, systemApp, std::move(startLink), [self](QWidget* view) {
        // The app may deliver its view after the window has been destroyed. Nobody else would own
        // the view then, so it is deleted.
        if (self) {
          self->showRootView(view);
        } else {
          delete view;
        }
      }));
  return true;
}

// Takes ownership of the view. One that comes after another view or after the close is deleted,
// unless it is the very view already embedded.
void HostWindow::showRootView(QWidget* view) {
  if (!view || childContent() || isGone()) {
    if (view != childContent()) delete view;
    return;
  }
  embedChild(view);
  // The window, made hidden, appears once the app has its first view ready and laid out.
  QPointer<HostWindow> self(this);
  _scheduler.post([self] {
    if (self) self->showNormalWindow();
  });
}

bool HostWindow::onLinkCopyData(const QByteArray& record) {
  if (record.isEmpty() || static_cast<std::size_t>(record.size()) > LinkQueue::kMaxLinkBytes)
    return false;
  // The link ends at the first NUL: the five bytes a, b, c, d, NUL give a link of four. Without a
  // NUL the whole record is the link.
  const qsizetype nul = record.indexOf('\0');
  const QByteArray link = nul < 0 ? record : record.left(nul);
  const LinkQueue::OfferResult result = _linkQueue.offer(link);
  // Without deliverNow nothing is sent here; a link kept in the queue goes out with the reply to
  // ready. The sender's answer depends on accepted alone, not on the app's reply.
  if (result.deliverNow && _handoffChannel)
    sendWithoutReply(_handoffChannel, QStringLiteral("link"), QString::fromUtf8(link));
  return result.accepted;
}

QCoro::Task<QVariant> HostWindow::handleHandoffCall(core::MethodCall call) {
  if (call.method != QLatin1String("ready")) throw core::MethodNotImplemented{};
  QVariantList links;
  for (const QByteArray& link : _linkQueue.takeAll()) links.push_back(QString::fromUtf8(link));
  co_return QVariant(links);
}

QString HostWindow::readStringArgument(const QVariant& arguments, const QString& key) {
  QVariant value;
  if (arguments.typeId() == QMetaType::QVariantMap) {
    value = arguments.toMap().value(key);
  } else if (arguments.typeId() == QMetaType::QVariantHash) {
    value = arguments.toHash().value(key);
  } else {
    return {};
  }
  // A missing key gives an invalid value, which ends here too. Other types are not converted: the
  // number 5 gives an empty string, not "5".
  if (value.typeId() != QMetaType::QString) return {};
  return value.toString();
}

QCoro::Task<QVariant> HostWindow::handleSystemCall(core::MethodCall call) {
  if (call.method == QLatin1String("showTunnelDown")) {
    const QString action = readStringArgument(call.arguments, QStringLiteral("action"));
    const QString body = readStringArgument(call.arguments, QStringLiteral("body"));
    const QString title = readStringArgument(call.arguments, QStringLiteral("title"));
    if (!_trayNotice.show(utf16(title), utf16(body), utf16(action)))
      throw core::PlatformException("tray_failed", "the shell did not take the tray icon");
    co_return QVariant();
  }
  if (call.method == QLatin1String("clearTunnelDown")) {
    _trayNotice.remove();
    // Finishes only a close that had hidden the window. If the user has brought the window back
    // since, it is visible and stays open.
    if (_hiddenByClose && !isVisible()) {
      // Closed for real once this reply is on its way; the notice is gone, so it is not hidden
      // again.
      QPointer<HostWindow> self(this);
      _scheduler.post([self] {
        if (self) self->close();
      });
    }
    _hiddenByClose = false;
    co_return QVariant();
  }
  throw core::MethodNotImplemented{};
}

void HostWindow::closeEvent(QCloseEvent* event) {
  // True from reassert() means the notice stands in for the window, so the close is refused and
  // the window only hidden. Otherwise the base class ends it.
  if (!isGone() && _trayNotice.reassert()) {
    _hiddenByClose = true;
    hide();
    event->ignore();
    return;
  }
  BaseWindow::closeEvent(event);
}

// Called from the base class's closeEvent while the object is still whole. With the system channel
// gone, a late TurnOff sends nothing.
void HostWindow::beforeDestroy() {
  _trayNotice.remove();
  if (_systemChannel) _systemChannel->setMethodCallHandler({});
  _systemChannel.reset();
}

void HostWindow::onTrayResult(TrayCallbackResult result) {
  switch (result) {
    case TrayCallbackResult::Restore:
      comeForward();
      break;
    case TrayCallbackResult::TurnOff:
      // Only tells the app; neither the notice nor the window is changed here.
      if (_systemChannel) sendWithoutReply(_systemChannel, QStringLiteral("userTurnedOff"), {});
      break;
    case TrayCallbackResult::None:
      break;
  }
}

void HostWindow::bringForward() { comeForward(); }

void HostWindow::comeForward() {
  if (isGone()) return;
  // The window is wanted again, so a later clearTunnelDown must not close it.
  _hiddenByClose = false;
  if (isMinimized()) {
    // Back to the state before minimising: normal, or maximised when it was.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  // A hidden window cannot be activated, so showing it comes before raise and activateWindow.
  if (!isVisible()) show();
  raise();
  activateWindow();
}

}  // namespace qox::runner
