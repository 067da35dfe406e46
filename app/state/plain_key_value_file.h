#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qox::app {

// The per-user plain preferences: one JSON object of text values in a private file. A file
// that is not such an object reads as empty (and is replaced by the next change). Every call
// reads the file afresh; a change rewrites the whole file at once. Calls block, may run on any
// thread and are serialised across the process. Failures throw core::PlatformStorageError.
class PlainKeyValueFile {
 public:
  static constexpr const char* kFileName = "preferences.json";

  explicit PlainKeyValueFile(std::filesystem::path folder);

  // The file in the user's roaming folder ($XDG_CONFIG_HOME/QOX or %APPDATA%\QOX).
  static std::shared_ptr<PlainKeyValueFile> forCurrentUser();

  std::filesystem::path path() const { return _folder / kFileName; }

  std::optional<std::string> read(const std::string& key) const;
  void write(const std::string& key, const std::string& value);
  // Removing a missing key changes nothing.
  void remove(const std::string& key);

 private:
  std::filesystem::path _folder;
};

}  // namespace qox::app
