#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qox::runner {

// True when the text begins with a URI scheme of two or more characters and a colon (a letter,
// then letters, digits, "+", "." or "-"; case ignored), so "C:\file" is no link.
bool BeginsWithLinkScheme(const std::string& text);

// The link of a start: its one argument after the program name (UTF-8) when that argument
// begins with a link scheme; nothing for no, two or more arguments, or an empty one.
std::optional<std::string> LinkFromArguments(const std::vector<std::string>& arguments);

}  // namespace qox::runner
