/*
 * Checks, on plain strings, the path rules by which a caller's program and files are judged:
 * cleaning a path, demanding one that is already clean, finding the installed app and telling
 * whether a path lies in a folder. The path style is an argument, so the POSIX and Windows rules
 * are both tested on whichever system runs the tests, and no file is created. Each test goes
 * through a table, and a failing row is named by its path.
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/caller_path.h"

namespace qox::helper {
namespace {

TEST(CallerPathTest, CleaningFollowsEachSystemsRules) {
  struct Case {
    PathStyle style;
    std::string path;
    std::string clean;
  };
  // At a root, ".." has nowhere to go and is dropped, and the Windows root includes the share, so
  // "\\server\share\.." stays on the share. A relative path keeps what it cannot resolve: in
  // "a/../../b" the first ".." cancels "a" and the second remains, giving "../b". A backslash
  // separates only in the Windows style.
  const Case cases[] = {
      {posixPaths, "/home//u/./a/../b/", "/home/u/b"},
      {posixPaths, "/../..", "/"},
      {posixPaths, "a/../../b", "../b"},
      {posixPaths, "", "."},
      {posixPaths, "/home\\u", "/home\\u"},
      {windowsPaths, "C:/Users//u\\.\\a\\..\\QOX.exe", "C:\\Users\\u\\QOX.exe"},
      {windowsPaths, "c:\\..\\Windows\\", "c:\\Windows"},
      {windowsPaths, "\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {windowsPaths, "C:", "C:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path, c.style), c.clean) << c.path;
  }
}

TEST(CallerPathTest, OnlyAbsoluteCleanPathsAreAccepted) {
  struct Case {
    PathStyle style;
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {posixPaths, "/home/u/.local/share/QOX/config.json", true},
      {posixPaths, "home/u/config.json", false},
      {posixPaths, "/home/u/", false},
      {posixPaths, "/home//u", false},
      {posixPaths, "/home/u/../v", false},
      {posixPaths, "/home/./u", false},
      {windowsPaths, "C:\\Users\\u\\config.json", true},
      {windowsPaths, "\\\\server\\share\\config.json", true},
      {windowsPaths, "C:/Users/u/config.json", false},
      {windowsPaths, "C:\\Users\\u\\", false},
      {windowsPaths, "C:\\Users\\..\\u", false},
      {windowsPaths, "C:Users\\u", false},
      {windowsPaths, "\\Users\\u", false},
      {windowsPaths, "Users\\u", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAbsoluteClean(c.path, c.style), c.accepted) << c.path;
  }
}

TEST(CallerPathTest, TheInstalledAppIsBesideTheHelpersFolder) {
  EXPECT_EQ(expectedAppPath("/opt/qox/helper", posixPaths), "/opt/qox/QOX");
  // The closing separator does not count as another level: the folder "helper" is still what gets
  // replaced by the app's name.
  EXPECT_EQ(expectedAppPath("C:\\Program Files\\QOX\\helper\\", windowsPaths),
            "C:\\Program Files\\QOX\\QOX.exe");
  // An unknown helper folder gives an empty app path, and the rows below show that an empty
  // expected path admits no image.
  EXPECT_EQ(expectedAppPath("", posixPaths), "");

  struct Case {
    PathStyle style;
    std::string image;
    std::string expected;
    bool admitted;
  };
  // Windows names match whatever their letter case, POSIX names only exactly. Images are compared
  // in clean form, so "helper\..\QOX.exe" and a doubled slash still match.
  const Case cases[] = {
      {windowsPaths, "c:\\program files\\qox\\qox.EXE", "C:\\Program Files\\QOX\\QOX.exe", true},
      {windowsPaths, "C:\\Program Files\\QOX\\helper\\..\\QOX.exe",
       "C:\\Program Files\\QOX\\QOX.exe", true},
      {windowsPaths, "C:\\Users\\u\\QOX.exe", "C:\\Program Files\\QOX\\QOX.exe", false},
      {windowsPaths, "C:\\QOX.exe", "", false},
      {posixPaths, "/opt/qox//QOX", "/opt/qox/QOX", true},
      {posixPaths, "/opt/qox/qox", "/opt/qox/QOX", false},
      {posixPaths, "/opt/qox/QOX", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInstalledApp(c.image, c.expected, c.style), c.admitted) << c.image;
  }
}

TEST(CallerPathTest, InsideMeansBelowTheFolder) {
  struct Case {
    PathStyle style;
    std::string path;
    std::string folder;
    bool inside;
  };
  // A shared beginning is not enough: "/home/user2" starts with "/home/u" but no separator follows
  // it. Dots are resolved first, so "/home/u/../v/config.json" counts as "/home/v/config.json" and
  // is outside. The folder itself is not inside, and its own closing slash makes no difference.
  const Case cases[] = {
      {posixPaths, "/home/u/config.json", "/home/u", true},
      {posixPaths, "/home/u/a/b", "/home/u/", true},
      {posixPaths, "/home/u", "/home/u", false},
      {posixPaths, "/home/user2/config.json", "/home/u", false},
      {posixPaths, "/home/u-other/config.json", "/home/u", false},
      {posixPaths, "/home/U/config.json", "/home/u", false},
      {posixPaths, "/home/u/../v/config.json", "/home/u", false},
      {windowsPaths, "c:\\users\\U\\config.json", "C:\\Users\\u", true},
      {windowsPaths, "C:\\Users\\u.other\\config.json", "C:\\Users\\u", false},
      {windowsPaths, "C:\\Users\\u", "C:\\Users\\u", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinDir(c.path, c.folder, c.style), c.inside) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace qox::helper
