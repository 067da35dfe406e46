#pragma once

#include <string>
#include <string_view>

// Path rules of the caller checks: lexical cleaning, the installed app's path and whether a
// path lies inside a folder. Pure text functions; the rules of each system are a PathStyle, so
// both are tested everywhere.
namespace qox::helper {

struct PathStyle {
  char separator = '/';
  // Windows: drive letters and shares are roots, '/' counts as a separator, letter case is
  // ignored when paths are compared. Linux file names are case-sensitive, so there it counts.
  bool windows = false;
};

inline constexpr PathStyle posixPaths{'/', false};
inline constexpr PathStyle windowsPaths{'\\', true};

// The style of the system the helper runs on.
PathStyle nativePathStyle();

// Repeated separators folded, "." and ".." resolved (never above the root), no trailing
// separator but on a root; on Windows forward slashes become back-slashes.
std::string cleanPath(std::string_view path, PathStyle style = nativePathStyle());

// An absolute path (Windows: a drive letter or a share, then a separator) that equals its
// cleaned form byte for byte.
bool isAbsoluteClean(std::string_view path, PathStyle style = nativePathStyle());

// The folder that holds path (the path without its last part), and the last part.
std::string parentOf(std::string_view path, PathStyle style = nativePathStyle());
std::string lastPartOf(std::string_view path, PathStyle style = nativePathStyle());

// folder joined with name by one separator.
std::string joinPath(std::string_view folder, std::string_view name,
                     PathStyle style = nativePathStyle());

// The app the helper admits: QOX (QOX.exe on Windows) in the parent folder of the helper's own
// folder; empty when that folder is empty.
std::string expectedAppPath(std::string_view helperDir, PathStyle style = nativePathStyle());

// False when expected is empty; otherwise both paths cleaned and compared (ignoring letter case
// on Windows).
bool isInstalledApp(std::string_view image, std::string_view expected,
                    PathStyle style = nativePathStyle());

// True when the cleaned path lies below the cleaned folder: the folder itself and a sibling
// whose name merely begins with the folder's name are outside.
bool withinDir(std::string_view path, std::string_view folder, PathStyle style = nativePathStyle());

}  // namespace qox::helper
