/*
 * Remembers the last texts and whether the icon is shown, and drives a tray shell from them. Both
 * show and reassert first try to change a shown icon in place and add it anew when the shell
 * refuses. Shell events return through the handler set in the constructor, are mapped to a result
 * and go on to the result handler.
 */
#include "runner/tray_notice.h"

#include <utility>

namespace qox::runner {

TrayNotice::TrayNotice(std::unique_ptr<TrayShell> shell) : _shell(std::move(shell)) {
  _shell->setEventHandler([this](TrayEvent event) {
    const TrayCallbackResult result = handleEvent(event);
    if (result != TrayCallbackResult::None && _onResult) _onResult(result);
  });
}

TrayNotice::~TrayNotice() {
  remove();
  // The handler captures this, and _onResult is destroyed before _shell, so the shell must not
  // keep it.
  _shell->setEventHandler({});
}

// With units 3, "ab" followed by a surrogate pair (4 units) has the leading half at index 2, so
// end drops to 2 and "ab" is returned.
std::u16string TrayNotice::cut(const std::u16string& text, std::size_t units) {
  if (text.size() <= units) return text;
  std::size_t end = units;
  // A lone leading half of a pair would show as a broken character.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return text.substr(0, end);
}

bool TrayNotice::show(const std::u16string& title, const std::u16string& body,
                      const std::u16string& action) {
  _menuLabel = action;
  // The title is used twice with different limits: one of 100 units stays whole in the tooltip and
  // is cut to 63 in the balloon. The menu label is not cut.
  _record = TrayTexts(cut(title, kTooltipUnits), cut(title, kBalloonTitleUnits),
                      cut(body, kBalloonBodyUnits), action);
  if (_shown && _shell->modify(_record)) return true;
  _shown = _shell->add(_record);
  return _shown;
}

void TrayNotice::remove() {
  if (!_shown) return;
  // Cleared before the shell call, so an event raised during the removal already maps to None.
  _shown = false;
  _shell->remove();
}

bool TrayNotice::reassert() {
  if (!_shown) return false;
  if (_shell->modify(_record)) return true;
  _shown = _shell->add(_record);
  return _shown;
}

TrayCallbackResult TrayNotice::handleEvent(TrayEvent event) const {
  if (!_shown) return TrayCallbackResult::None;
  switch (event) {
    case TrayEvent::Activated:
      return TrayCallbackResult::Restore;
    case TrayEvent::MenuChosen:
      return TrayCallbackResult::TurnOff;
  }
  return TrayCallbackResult::None;
}

void TrayNotice::setResultHandler(ResultHandler handler) { _onResult = std::move(handler); }

}  // namespace qox::runner
