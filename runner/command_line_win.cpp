// windows.h must come first.
#include <windows.h>

#include <shellapi.h>

#include "runner/command_line.h"
#include "runner/startup_link.h"

namespace qox::runner {
namespace {

// The command line split as the shell splits it; released when it goes.
class ArgumentArray {
 public:
  ArgumentArray() : _arguments(CommandLineToArgvW(GetCommandLineW(), &_count)) {}
  ~ArgumentArray() {
    if (_arguments != nullptr) LocalFree(_arguments);
  }
  ArgumentArray(const ArgumentArray&) = delete;
  ArgumentArray& operator=(const ArgumentArray&) = delete;

  bool valid() const { return _arguments != nullptr; }
  int count() const { return _count; }
  const wchar_t* at(int index) const { return _arguments[index]; }

 private:
  int _count = 0;
  LPWSTR* _arguments;
};

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  // The input's length of -1 makes the conversion write the closing NUL too, so the buffer has
  // room for it; the NUL is dropped afterwards.
  std::string out(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), size, nullptr,
                          nullptr) == 0) {
    return {};
  }
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::vector<std::string> CommandLineArgsUtf8(int, char**) {
  std::vector<std::string> arguments;
  const ArgumentArray array;
  if (!array.valid()) return arguments;
  for (int i = 1; i < array.count(); ++i) arguments.push_back(WideToUtf8(array.at(i)));
  return arguments;
}

std::optional<std::string> ReadStartupLink(int, char**) {
  const ArgumentArray array;
  if (!array.valid() || array.count() != 2) return std::nullopt;
  // No flags: an unpaired surrogate becomes U+FFFD rather than failing the conversion.
  const wchar_t* argument = array.at(1);
  const int size = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::nullopt;
  std::string link(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, argument, -1, link.data(), size, nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  link.resize(static_cast<std::size_t>(size - 1));
  return LinkFromArguments({link});
}

}  // namespace qox::runner
