/*
 * Works on paths purely as text, without asking the file system, so links are not followed. Each
 * function first measures the root, which is never cut or climbed above, and then handles the
 * parts behind it. The comparisons clean both sides and, on Windows, fold letter case before they
 * look at bytes, so two spellings of one path agree.
 */
#include "helper/caller_path.h"

#include <vector>

#include "helper/helper_text.h"

namespace qox::helper {

namespace {

bool isSeparator(char c, PathStyle style) {
  return c == style.separator || (style.windows && c == '/');
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The root of path: "/" on Linux; on Windows "C:\" (or "C:" when relative to the drive's
// folder), a share "\\server\share\", or "\" for the current drive. Empty for a relative path.
std::size_t rootLength(std::string_view path, PathStyle style) {
  if (!style.windows) return !path.empty() && path[0] == '/' ? 1 : 0;
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
    return path.size() >= 3 && isSeparator(path[2], style) ? 3 : 2;
  }
  if (path.size() >= 2 && isSeparator(path[0], style) && isSeparator(path[1], style)) {
    // A share: two leading separators, a server and a share name.
    std::size_t pos = 2;
    for (int part = 0; part < 2; ++part) {
      while (pos < path.size() && !isSeparator(path[pos], style)) ++pos;
      if (pos < path.size()) ++pos;
    }
    return pos;
  }
  return !path.empty() && isSeparator(path[0], style) ? 1 : 0;
}

std::string folded(std::string_view text, PathStyle style) {
  return style.windows ? lowerCase(text) : std::string(text);
}

}  // namespace

PathStyle nativePathStyle() {
#ifdef _WIN32
  return windowsPaths;
#else
  return posixPaths;
#endif
}

std::string cleanPath(std::string_view path, PathStyle style) {
  const std::size_t rootSize = rootLength(path, style);
  std::string root(path.substr(0, rootSize));
  if (style.windows) {
    for (char& c : root) {
      if (c == '/') c = '\\';
    }
  }
  // A root without a final separator, such as "C:", is relative to some folder, so a leading ".."
  // still means something and is kept.
  const bool rooted = rootSize > 0 && isSeparator(root.back(), style);
  std::vector<std::string_view> parts;
  std::size_t pos = rootSize;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !isSeparator(path[end], style)) ++end;
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // Only a named part can be cancelled: "/a//b/../c/" becomes "/a/c", while "../../x" keeps
      // both its ".." parts. Under a full root a surplus ".." is dropped, so "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // No separator goes before the first part: a full root brings its own, and "C:x" must not turn
    // into "C:\x".
    if (i > 0) out.push_back(style.separator);
    out.append(parts[i]);
  }
  if (out.empty()) return ".";
  return out;
}

bool isAbsoluteClean(std::string_view path, PathStyle style) {
  const std::size_t rootSize = rootLength(path, style);
  if (rootSize == 0 || !isSeparator(path[rootSize - 1], style)) return false;
  // On Windows a bare "\" (the current drive) is not absolute.
  if (style.windows && rootSize == 1) return false;
  return cleanPath(path, style) == path;
}

// Cuts behind the last separator and then drops that separator: "/a/b" gives "/a". When the cut
// reaches the root, the root is returned whole, so "/a" gives "/".
std::string parentOf(std::string_view path, PathStyle style) {
  const std::size_t rootSize = rootLength(path, style);
  std::size_t cut = path.size();
  while (cut > rootSize && !isSeparator(path[cut - 1], style)) --cut;
  if (cut <= rootSize) return std::string(path.substr(0, rootSize));
  return std::string(path.substr(0, cut - 1));
}

std::string lastPartOf(std::string_view path, PathStyle style) {
  const std::size_t rootSize = rootLength(path, style);
  std::size_t cut = path.size();
  while (cut > rootSize && !isSeparator(path[cut - 1], style)) --cut;
  return std::string(path.substr(cut));
}

// An empty folder gives the bare name, since a separator in front would make it a rooted path.
std::string joinPath(std::string_view folder, std::string_view name, PathStyle style) {
  std::string out(folder);
  if (!out.empty() && !isSeparator(out.back(), style)) out.push_back(style.separator);
  out.append(name);
  return out;
}

std::string expectedAppPath(std::string_view helperDir, PathStyle style) {
  if (helperDir.empty()) return {};
  const std::string parent = parentOf(cleanPath(helperDir, style), style);
  return joinPath(parent, style.windows ? "QOX.exe" : "QOX", style);
}

// The empty case is tested before cleaning, because cleanPath turns "" into ".".
bool isInstalledApp(std::string_view image, std::string_view expected, PathStyle style) {
  if (expected.empty()) return false;
  return folded(cleanPath(image, style), style) == folded(cleanPath(expected, style), style);
}

bool withinDir(std::string_view path, std::string_view folder, PathStyle style) {
  std::string prefix = folded(cleanPath(folder, style), style);
  // The closing separator keeps siblings out: with "/opt/app/" as prefix, "/opt/application" does
  // not match. A root already ends in one and must not get a second.
  if (prefix.empty() || prefix.back() != style.separator) prefix.push_back(style.separator);
  const std::string cleaned = folded(cleanPath(path, style), style);
  return cleaned.size() > prefix.size() && cleaned.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace qox::helper
