#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace qox::runner {

// What the notification-area icon carries, already cut to what the shell holds.
struct TrayTexts {
  TrayTexts() = default;
  TrayTexts(std::u16string tooltip, std::u16string balloonTitle, std::u16string balloonBody,
            std::u16string menuLabel)
      : tooltip(std::move(tooltip)),
        balloonTitle(std::move(balloonTitle)),
        balloonBody(std::move(balloonBody)),
        menuLabel(std::move(menuLabel)) {}

  std::u16string tooltip;
  std::u16string balloonTitle;
  std::u16string balloonBody;
  // The label of the icon menu's one item.
  std::u16string menuLabel;
};

// What the user did with the icon.
enum class TrayEvent {
  // A left click on the icon or a click on its balloon.
  Activated,
  // The menu's one item was chosen.
  MenuChosen,
};

// The system's notification area, holding at most one icon of this program. Backends only
// talk to the shell; which events count is decided by the tray notice.
class TrayShell {
 public:
  using EventHandler = std::function<void(TrayEvent)>;

  virtual ~TrayShell() = default;

  // Adds the icon with its tooltip, balloon (shown again) and menu; false when the shell did
  // not take it.
  virtual bool add(const TrayTexts& texts) = 0;
  // Updates the icon held by the shell in place, balloon included; false when the shell holds
  // no such icon or refuses the change.
  virtual bool modify(const TrayTexts& texts) = 0;
  // Deletes the icon; nothing when there is none.
  virtual void remove() = 0;
  // Where user events go; called on the UI thread.
  virtual void setEventHandler(EventHandler handler) = 0;
};

// The shell of this system.
std::unique_ptr<TrayShell> makeTrayShell();

}  // namespace qox::runner
