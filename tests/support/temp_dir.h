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

class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp;
};

}  // namespace qox::testing
