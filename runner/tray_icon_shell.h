/*
 * Declares a tray shell that owns one Qt menu and one icon, with the widget classes only forward
 * declared to keep their headers out of its includers.
 */
#pragma once

#include <QObject>

#include <memory>

#include "runner/tray_shell.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace qox::runner {

// The notification area through Qt's system tray icon.
class TrayIconShell final : public TrayShell {
 public:
  TrayIconShell();
  // Defined in the source file, because unique_ptr needs the complete Qt types to delete them.
  ~TrayIconShell() override;

  bool add(const TrayTexts& texts) override;
  bool modify(const TrayTexts& texts) override;
  void remove() override;
  void setEventHandler(EventHandler handler) override;

 private:
  void build();
  void apply(const TrayTexts& texts);
  void emitEvent(TrayEvent event);

  EventHandler _handler;
  std::unique_ptr<QMenu> _menu;
  // Owned by the menu; null until build has run.
  QAction* _action = nullptr;
  // Declared after the menu so that it is destroyed first: the icon does not own its context menu.
  std::unique_ptr<QSystemTrayIcon> _icon;
};

}  // namespace qox::runner
