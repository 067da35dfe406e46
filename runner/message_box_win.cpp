// windows.h must come first.
#include <windows.h>

#include "runner/message_box.h"

namespace qox::runner {
namespace {

// Error shares the last return with any value outside the enum.
UINT boxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return MB_ICONINFORMATION;
    case MessageIcon::Warning:
      return MB_ICONWARNING;
    case MessageIcon::Error:
      break;
  }
  return MB_ICONERROR;
}

}  // namespace

void ShowInstanceMessage(InstanceMessage message, const std::u16string& reason) {
  const std::u16string text = InstanceMessageText(message, reason);
  // The casts work because wchar_t on Windows is 16 bits wide and holds UTF-16, as char16_t does.
  // The text stays a local because the box reads it until closed.
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(kMessageCaption),
              MB_OK | boxIcon(InstanceMessageIcon(message)));
}

}  // namespace qox::runner
