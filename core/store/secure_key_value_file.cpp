/*
 * Keeps a small map of texts as one encrypted JSON file. A change loads the whole map, edits it
 * and saves it while holding the process-wide mutex, so changes from several objects cannot
 * overwrite each other. Reads take the same mutex and answer from the preloaded map if there is
 * one, else from the file. A second mutex guards that map; where both are held, the process-wide
 * one is taken first.
 */
#include "core/store/secure_key_value_file.h"

#include <openssl/crypto.h>

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "core/store/private_files.h"
#include "core/store/roaming_folder.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// One file per user and one writer per process: each read-modify-write runs alone.
std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

void cleanse(common::Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Checked once after parsing, so that valueIn can take each value as a string without a type
// error.
bool isTextMap(const Json& json) {
  if (!json.is_object()) return false;
  for (const auto& item : json.items()) {
    if (!item.value().is_string()) return false;
  }
  return true;
}

}  // namespace

struct SecureKeyValueFile::Map {
  Json values = Json::object();
};

SecureKeyValueFile::SecureKeyValueFile(std::filesystem::path folder,
                                       std::shared_ptr<DataProtection> protection)
    : _folder(std::move(folder)), _protection(std::move(protection)) {}

std::shared_ptr<SecureKeyValueFile> SecureKeyValueFile::forCurrentUser() {
  const auto folder = userRoamingFolder();
  return std::make_shared<SecureKeyValueFile>(folder, makeUserDataProtection(folder));
}

SecureKeyValueFile::Map SecureKeyValueFile::load() const {
  const auto file = path();
  auto sealed = private_files::read(file);
  if (!sealed) return {};
  auto plain = _protection->unprotect(*sealed);
  Map map;
  bool usable = false;
  if (plain) {
    // With exceptions off, bad JSON gives a discarded value instead of a throw.
    Json parsed = Json::parse(plain->begin(), plain->end(), nullptr, false);
    cleanse(*plain);
    if (!parsed.is_discarded() && isTextMap(parsed)) {
      map.values = std::move(parsed);
      usable = true;
    }
  }
  // A refused decryption, broken JSON or a non-text value all end here. An unprotect that throws
  // does not, and so leaves the file in place.
  if (!usable) private_files::remove(file);
  return map;
}

void SecureKeyValueFile::save(const Map& map) {
  std::string text = map.values.dump();
  common::Bytes sealed = _protection->protect(common::asBytes(text));
  OPENSSL_cleanse(text.data(), text.size());
  // The folder must exist before replace puts its temporary file there.
  private_files::ensureFolder(_folder);
  private_files::replace(path(), sealed);
}

namespace {

std::optional<std::string> valueIn(const Json& values, const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> SecureKeyValueFile::read(const std::string& key) const {
  std::lock_guard lock(processMutex());
  if (const auto reading = _preloadedReading()) return valueIn(reading->values, key);
  return valueIn(load().values, key);
}

// Gives a shared owner, so a caller's map survives a forgetPreloaded on another thread.
std::shared_ptr<const SecureKeyValueFile::Map> SecureKeyValueFile::_preloadedReading() const {
  std::lock_guard guard(_preloadMutex);
  return _preloaded;
}

void SecureKeyValueFile::preload() {
  {
    std::lock_guard guard(_preloadMutex);
    if (_preloaded || _preloadOver) return;
  }
  // Held over the whole load, so a read that comes meanwhile waits and can then use this reading.
  std::lock_guard lock(processMutex());
  std::shared_ptr<const Map> reading;
  try {
    reading = std::make_shared<const Map>(load());
  } catch (...) {
    // The reads meet the failure themselves.
    return;
  }
  std::lock_guard guard(_preloadMutex);
  // A change asked for while the file was read may not be in this reading.
  if (!_preloadOver) _preloaded = std::move(reading);
}

std::optional<std::optional<std::string>> SecureKeyValueFile::preloaded(
    const std::string& key) const {
  const auto reading = _preloadedReading();
  if (!reading) return std::nullopt;
  // Two layers: no reading gives an empty outer optional, a reading without the key gives a full
  // outer one holding nothing.
  return std::optional<std::optional<std::string>>(std::in_place, valueIn(reading->values, key));
}

void SecureKeyValueFile::forgetPreloaded() {
  std::lock_guard guard(_preloadMutex);
  _preloadOver = true;
  _preloaded.reset();
}

void SecureKeyValueFile::write(const std::string& key, const std::string& value) {
  // Done before the wait for the mutex, so that a preload still reading the file drops its result.
  forgetPreloaded();
  std::lock_guard lock(processMutex());
  Map map = load();
  map.values[key] = value;
  save(map);
}

void SecureKeyValueFile::remove(const std::string& key) {
  forgetPreloaded();
  std::lock_guard lock(processMutex());
  Map map = load();
  // Nothing to erase means no rewrite.
  if (map.values.erase(key) == 0) return;
  save(map);
}

}  // namespace qox::core
