#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "runner/tray_shell.h"

namespace qox::runner {

// What an icon event asks the host window to do.
enum class TrayCallbackResult {
  None = 0,
  Restore = 1,
  TurnOff = 2,
};

// The notification-area icon shown while the tunnel is held down: a tooltip, an information
// balloon and a menu with one item whose label the app chooses.
class TrayNotice {
 public:
  // UTF-16 units the shell keeps of each text (without the terminating NUL).
  static constexpr std::size_t kTooltipUnits = 127;
  static constexpr std::size_t kBalloonTitleUnits = 63;
  static constexpr std::size_t kBalloonBodyUnits = 255;

  using ResultHandler = std::function<void(TrayCallbackResult)>;

  explicit TrayNotice(std::unique_ptr<TrayShell> shell);
  // Deletes a shown icon.
  ~TrayNotice();
  TrayNotice(const TrayNotice&) = delete;
  TrayNotice& operator=(const TrayNotice&) = delete;

  // Shows the icon, or updates a shown one in place; true when the shell holds it.
  bool show(const std::u16string& title, const std::u16string& body, const std::u16string& action);
  // Deletes a shown icon.
  void remove();
  // Sends the last texts again (balloon included) while the icon is shown; true when the shell
  // holds the icon afterwards.
  bool reassert();

  // What a user event on the icon means; events after the icon was removed mean nothing.
  TrayCallbackResult handleEvent(TrayEvent event) const;
  // Receives every result other than None of the shell's events.
  void setResultHandler(ResultHandler handler);

  bool shown() const { return _shown; }
  const std::u16string& menuLabel() const { return _menuLabel; }

  // The first `units` UTF-16 units of `text`, never ending inside a surrogate pair.
  static std::u16string cut(const std::u16string& text, std::size_t units);

 private:
  std::unique_ptr<TrayShell> _shell;
  TrayTexts _record;
  bool _shown = false;
  std::u16string _menuLabel;
  ResultHandler _onResult;
};

}  // namespace qox::runner
