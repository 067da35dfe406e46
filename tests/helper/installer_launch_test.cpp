/*
 * Checks how an installer start is put together: its arguments as one quoted command line or as a
 * list, its environment as a sorted list or a UTF-16 block, and the error texts when
 * launchDetached cannot start it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/installer_launch.h"

namespace qox::helper {
namespace {

TEST(InstallerLaunchTest, TheCommandLineQuotesBothPaths) {
  EXPECT_EQ(
      installerCommandLine("C:\\ProgramData\\QOX\\updates\\QOX-update.exe",
                           "C:\\ProgramData\\QOX\\updates\\install.log"),
      "\"C:\\ProgramData\\QOX\\updates\\QOX-update.exe\" /VERYSILENT /SUPPRESSMSGBOXES "
      "/NORESTART /CLOSEAPPLICATIONS /SP- /LOG=\"C:\\ProgramData\\QOX\\updates\\install.log\"");
  // Each list element is already one argument, so the log path takes no quotes here.
  EXPECT_EQ(installerArguments("/var/lib/qox/updates/install.log"),
            (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/CLOSEAPPLICATIONS", "/SP-",
                                      "/LOG=/var/lib/qox/updates/install.log"}));
}

TEST(InstallerLaunchTest, TheEnvironmentGetsItsOwnTemporaryFolderAndIsSorted) {
  const std::vector<std::string> own = {"PATH=/bin", "tmp=/x",  "Temp=/y",  "=C:=C:\\",
                                        "TMPDIR=/z", "a=1",     "NOEQUALS", "TEMPLATE=t",
                                        "TMP=/w",    "b=TMP=/v"};
  // The entries tmp, Temp and TMP are all replaced, but names are matched whole up to their equals
  // sign, so TMPDIR, TEMPLATE and b=TMP=/v stay. The order ignores case: a and b come before
  // NOEQUALS.
  EXPECT_EQ(installerEnv(own, "/data/updates/tmp"),
            (std::vector<std::string>{"=C:=C:\\", "a=1", "b=TMP=/v", "NOEQUALS", "PATH=/bin",
                                      "TEMP=/data/updates/tmp", "TEMPLATE=t",
                                      "TMP=/data/updates/tmp", "TMPDIR=/z"}));
}

TEST(InstallerLaunchTest, TheEnvironmentBlockIsUtf16WithNulSeparators) {
  std::u16string block;
  ASSERT_EQ(environmentBlock({"A=1", "\xC3\x9C=\xD0\xB6", "X=\xF0\x9F\x98\x80", "Y=\xFF"}, block),
            std::nullopt);
  // The length is explicit because the text holds NULs: 4 units for A=1 with its NUL, 4 for the
  // next entry, 5 with the surrogate pair, 4 with the replaced bad byte, and 1 closing NUL.
  EXPECT_EQ(block, std::u16string(u"A=1\0\u00DC=\u0436\0X=\xD83D\xDE00\0Y=\uFFFD\0\0", 18));

  std::u16string untouched = u"kept";
  EXPECT_EQ(environmentBlock({"A=1", std::string("B=\0x", 4)}, untouched),
            "update: environment: invalid argument");
  EXPECT_EQ(untouched, u"kept");
}

TEST(InstallerLaunchTest, AFailedStartSaysWhy) {
  InstallerLaunch launch{"/nonexistent/QOX-update.exe", "", {}, "/", {"TMP=/tmp"}};
  EXPECT_EQ(launchDetached(launch), "update: start installer: no such file or directory");
  launch.program = "/bin/true";
  launch.folder = "/nonexistent";
  EXPECT_EQ(launchDetached(launch), "update: start installer: no such file or directory");
  launch.folder = "/";
  launch.environment.push_back(std::string("B=\0x", 4));
  EXPECT_EQ(launchDetached(launch), "update: environment: invalid argument");
  // The bad entry is removed again so that the NUL in the argument is the one fault left to
  // report.
  launch.environment.pop_back();
  launch.arguments.push_back(std::string("/LOG=\0x", 7));
  EXPECT_EQ(launchDetached(launch), "invalid argument");
}

}  // namespace
}  // namespace qox::helper
