/*
 * Stands in for the system's notification area by writing each request to a shared log and
 * answering from flags the test sets there. Events go back through the handler kept in the same
 * log.
 */
#include "tests/runner/fake_tray_shell.h"

namespace qox::runner::testing {

std::vector<std::string> TrayShellLog::operations() const {
  std::vector<std::string> out;
  for (const auto& step : steps) out.push_back(step.operation);
  return out;
}

bool FakeTrayShell::add(const TrayTexts& texts) {
  _log->steps.emplace_back("add", texts);
  // A refused add also leaves the shell without an icon.
  _log->holdsIcon = _log->takesAdd;
  return _log->takesAdd;
}

bool FakeTrayShell::modify(const TrayTexts& texts) {
  _log->steps.emplace_back("modify", texts);
  // The request is recorded even when refused.
  return _log->holdsIcon && _log->takesModify;
}

void FakeTrayShell::remove() {
  _log->steps.emplace_back("remove", TrayTexts());
  _log->holdsIcon = false;
}

void FakeTrayShell::setEventHandler(EventHandler handler) { _log->handler = std::move(handler); }

void fireTrayEvent(TrayShellLog& log, TrayEvent event) {
  if (log.handler) log.handler(event);
}

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace qox::runner::testing
