/*
 * Makes a uniquely named folder under the system's temporary folder, writes and reads files below
 * it, and removes the whole tree at destruction. Failing to make the folder or to open a file for
 * writing throws, while errors during removal are dropped. Symbolic links are made by a separate
 * function that does not depend on the folder.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qox::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, created only when nothing has it yet.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("qox-test-" + std::to_string(random()) + std::to_string(random()));
    // An existing folder of that name gives false rather than an error, so the loop goes on to
    // another name.
    if (std::filesystem::create_directory(candidate)) {
      _path = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "qox-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _path = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Without the error code a failed removal would throw out of the destructor and end the program.
  std::filesystem::remove_all(_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view content) const {
  const auto file = _path / relative;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps line endings exactly as given, and an older file of the same name is
  // replaced.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(_path / relative, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link,
              bool folder) {
#if defined(_WIN32)
  std::error_code error;
  // Windows keeps links to files and links to folders apart, so the caller has to say which it
  // wants.
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  return !error;
#else
  if (folder) {
    std::filesystem::create_directory_symlink(target, link);
  } else {
    std::filesystem::create_symlink(target, link);
  }
  return true;
#endif
}

}  // namespace qox::testing
