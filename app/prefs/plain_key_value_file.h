#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qox::app {

// The per-user plain preferences: one JSON object of text values in a private file. A file
// that is not such an object reads as empty (and is replaced by the next change). Every call
// reads the file afresh, but for the reads of a start (see preload); a change rewrites the
// whole file at once. Calls block, may run on any thread and are serialised across the
// process. Failures throw core::PlatformStorageError.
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

  // Reads the whole file once, for the reads of the start, which then answer from that reading
  // until the first change through this object or forgetPreloaded(); after that there is no
  // such reading again. Only for the start, while nothing else changes the file. A failure
  // leaves the reads to the file.
  void preload();
  // A value of the preloaded reading, without waiting for the file: nothing when there is no
  // such reading (none made yet, or over).
  std::optional<std::optional<std::string>> preloaded(const std::string& key) const;
  // Ends the preloaded reading. A caller that hands a change to a worker calls this when it
  // hands it over, so that no read answers from the reading while the change waits.
  void forgetPreloaded();

 private:
  std::shared_ptr<const std::map<std::string, std::string>> _preloadedReading() const;

  std::filesystem::path _folder;
  // Guards the preloaded reading (the file's JSON text values); never held while the file is
  // read or written.
  mutable std::mutex _preloadMutex;
  std::shared_ptr<const std::map<std::string, std::string>> _preloaded;
  bool _preloadOver = false;
};

}  // namespace qox::app
