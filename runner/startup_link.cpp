/*
 * Decides whether a program start carries a link from the shape of its one argument. The scheme is
 * only scanned, not compared with a list of known ones.
 */
#include "runner/startup_link.h"

namespace qox::runner {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

}  // namespace

bool BeginsWithLinkScheme(const std::string& text) {
  if (text.empty() || !isAsciiLetter(text[0])) return false;
  std::size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  // "C:\file" stops the scan at 1 and fails the length test, "ab:x" stops at 2 and passes; without
  // a colon "abc" runs to the end.
  return i >= 2 && i < text.size() && text[i] == ':';
}

std::optional<std::string> LinkFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return std::nullopt;
  const std::string& argument = arguments.front();
  if (argument.empty() || !BeginsWithLinkScheme(argument)) return std::nullopt;
  return argument;
}

}  // namespace qox::runner
