#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace qox::testing {

// A fresh, empty folder for each test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }
  // Writes a file below the folder (creating folders on the way) and gives its path.
  std::filesystem::path write(const std::string& relative, std::string_view content) const;
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path _path;
};

// Makes a symbolic link at `link` to `target` (a link to a folder when `folder`). Where the
// system makes none it answers false: Wine implements no symbolic links, and Windows makes them
// only for an elevated user or in developer mode. Elsewhere a failure throws.
bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link,
              bool folder = false);
inline constexpr const char* kNoLinksHere =
    "this system makes no symbolic links (Wine has none; Windows only when elevated)";

class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp;
};

}  // namespace qox::testing
