#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runner/tray_shell.h"

namespace qox::runner::testing {

// What a fake shell was asked to do, in order.
struct TrayShellLog {
  struct Step {
    Step(std::string operation, TrayTexts texts)
        : operation(std::move(operation)), texts(std::move(texts)) {}
    std::string operation;  // "add", "modify" or "remove"
    TrayTexts texts;
  };

  std::vector<std::string> operations() const;

  std::vector<Step> steps;
  // The shell's answers; it holds the icon after a taken add until a remove.
  bool takesAdd = true;
  bool takesModify = true;
  bool holdsIcon = false;
  TrayShell::EventHandler handler;
};

// A notification area that records what it is given and answers as the log says. The log
// outlives the shell, so a test can read it after the shell's owner is gone.
class FakeTrayShell final : public TrayShell {
 public:
  explicit FakeTrayShell(std::shared_ptr<TrayShellLog> log) : _log(std::move(log)) {}

  bool add(const TrayTexts& texts) override;
  bool modify(const TrayTexts& texts) override;
  void remove() override;
  void setEventHandler(EventHandler handler) override;

 private:
  std::shared_ptr<TrayShellLog> _log;
};

// Plays a user event on the icon the way the shell reports it.
void fireTrayEvent(TrayShellLog& log, TrayEvent event);

// UTF-16 text from ASCII, for short test strings.
std::u16string u16(const std::string& ascii);

}  // namespace qox::runner::testing
