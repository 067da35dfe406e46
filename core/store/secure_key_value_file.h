#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/store/data_protection.h"

namespace qox::core {

// The per-user secure storage: one file in `folder` holding a JSON object of text values,
// encrypted with the user's data protection. A file that cannot be decrypted or parsed is
// deleted and reads as empty. Every call reads the file afresh, but for the reads of a start
// (see preload); a change rewrites the whole file at once (see private_files). Calls are
// blocking, may run on any thread and are serialised across the process. Failures throw
// PlatformStorageError.
class SecureKeyValueFile {
 public:
  static constexpr const char* kFileName = "secure-store.bin";

  SecureKeyValueFile(std::filesystem::path folder, std::shared_ptr<DataProtection> protection);

  // The folder is $XDG_CONFIG_HOME/QOX (or %APPDATA%\QOX) and the current user's protection.
  static std::shared_ptr<SecureKeyValueFile> forCurrentUser();

  std::filesystem::path path() const { return _folder / kFileName; }

  std::optional<std::string> read(const std::string& key) const;
  void write(const std::string& key, const std::string& value);
  // Removing a missing key changes nothing.
  void remove(const std::string& key);

  // Reads and decrypts the whole file once, for the reads of the start, which then answer from
  // that reading until the first change through this object or forgetPreloaded(); after that
  // there is no such reading again. Only for the start, while nothing else changes the file.
  // A failure leaves the reads to the file.
  void preload();
  // A value of the preloaded reading, without waiting for the file: nothing when there is no
  // such reading (none made yet, or over).
  std::optional<std::optional<std::string>> preloaded(const std::string& key) const;
  // Ends the preloaded reading. A caller that hands a change to a worker calls this when it
  // hands it over, so that no read answers from the reading while the change waits.
  void forgetPreloaded();

 private:
  struct Map;
  Map load() const;
  void save(const Map& map);
  std::shared_ptr<const Map> _preloadedReading() const;

  std::filesystem::path _folder;
  std::shared_ptr<DataProtection> _protection;
  // Guards the preloaded reading; never held while the file is read or written.
  mutable std::mutex _preloadMutex;
  std::shared_ptr<const Map> _preloaded;
  bool _preloadOver = false;
};

}  // namespace qox::core
