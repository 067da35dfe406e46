/*
 * Puts the tray texts into a Qt system tray icon with a one-item menu and turns Qt's signals into
 * tray events. Menu and icon are built on the first add that finds a system tray and are then
 * reused, since removing only hides the icon. Writing the texts needs both objects, so add builds
 * them first and modify refuses while there is no visible icon.
 */
#include "runner/tray_icon_shell.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include <utility>

namespace qox::runner {
namespace {

QString qtText(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QIcon appIcon() {
  QIcon icon = QApplication::windowIcon();
  // The application may have no window icon set; the style's computer icon then keeps the tray
  // entry from being blank.
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  return icon;
}

}  // namespace

TrayIconShell::TrayIconShell() = default;

TrayIconShell::~TrayIconShell() {
  // Cleared first, so nothing signalled while the icon is hidden and destroyed reaches the owner.
  _handler = {};
  if (_icon) _icon->hide();
}

void TrayIconShell::build() {
  if (_icon) return;
  _menu = std::make_unique<QMenu>();
  _action = _menu->addAction(QString());
  // The menu is the connection's context object, so the lambda and its raw this are disconnected
  // when the menu is destroyed.
  QObject::connect(_action, &QAction::triggered, _menu.get(),
                   [this] { emitEvent(TrayEvent::MenuChosen); });
  _icon = std::make_unique<QSystemTrayIcon>(appIcon());
  _icon->setContextMenu(_menu.get());
  QObject::connect(_icon.get(), &QSystemTrayIcon::activated, _icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Other reasons are dropped, among them Context, for which Qt opens the menu
                     // by itself.
                     if (reason == QSystemTrayIcon::Trigger) emitEvent(TrayEvent::Activated);
                   });
  QObject::connect(_icon.get(), &QSystemTrayIcon::messageClicked, _icon.get(),
                   [this] { emitEvent(TrayEvent::Activated); });
}

void TrayIconShell::apply(const TrayTexts& texts) {
  _action->setText(qtText(texts.menuLabel));
  _icon->setToolTip(qtText(texts.tooltip));
  _icon->showMessage(qtText(texts.balloonTitle), qtText(texts.balloonBody),
                     QSystemTrayIcon::Information);
}

bool TrayIconShell::add(const TrayTexts& texts) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  build();
  _icon->show();
  // show() returns nothing, so visibility is what tells whether the icon was taken.
  if (!_icon->isVisible()) return false;
  apply(texts);
  return true;
}

bool TrayIconShell::modify(const TrayTexts& texts) {
  if (!_icon || !_icon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  apply(texts);
  return true;
}

void TrayIconShell::remove() {
  if (_icon) _icon->hide();
}

void TrayIconShell::setEventHandler(EventHandler handler) { _handler = std::move(handler); }

void TrayIconShell::emitEvent(TrayEvent event) {
  if (_handler) _handler(event);
}

}  // namespace qox::runner
