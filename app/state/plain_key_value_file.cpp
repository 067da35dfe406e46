/*
 * Keeps text values under keys in one JSON file, with a single lock for the whole process. A read
 * parses the file unless a preloaded map of its text values is at hand. A change drops that map,
 * loads the file, alters one key and replaces the file, so the other entries survive.
 */
#include "app/state/plain_key_value_file.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "core/store/private_files.h"
#include "core/store/roaming_folder.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

// Shared by all instances, because two of them may name the same file; a lock in each would let
// their load and save steps interleave and lose a change.
std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

Json load(const std::filesystem::path& file) {
  const auto bytes = core::private_files::read(file);
  if (!bytes) return Json::object();
  Json parsed = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  // Parsing runs with exceptions off, so broken text comes back as a discarded value and ends as
  // an empty object.
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

void save(const std::filesystem::path& folder, const std::filesystem::path& file,
          const Json& values) {
  // Serialising comes first, so a throw from it leaves the stored file as it was.
  const std::string text = values.dump();
  core::private_files::ensureFolder(folder);
  core::private_files::replace(file, common::asBytes(text));
}

}  // namespace

PlainKeyValueFile::PlainKeyValueFile(std::filesystem::path folder) : _folder(std::move(folder)) {}

std::shared_ptr<PlainKeyValueFile> PlainKeyValueFile::forCurrentUser() {
  return std::make_shared<PlainKeyValueFile>(core::userRoamingFolder());
}

std::optional<std::string> PlainKeyValueFile::read(const std::string& key) const {
  std::lock_guard lock(processMutex());
  if (_preloaded) {
    const auto it = _preloaded->find(key);
    return it == _preloaded->end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  const Json values = load(path());
  const auto it = values.find(key);
  // A value that is not text counts as missing: with {"a": 1}, reading "a" gives none.
  if (it == values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void PlainKeyValueFile::preload() {
  std::lock_guard lock(processMutex());
  if (_preloaded) return;
  try {
    auto values = std::make_shared<std::map<std::string, std::string>>();
    const Json stored = load(path());
    for (const auto& item : stored.items()) {
      if (item.value().is_string()) (*values)[item.key()] = item.value().get<std::string>();
    }
    // Set only once the map is complete, so a failed load leaves no partial map behind.
    _preloaded = std::move(values);
  } catch (...) {
    // The reads meet the failure themselves.
  }
}

// Does not wait for the lock. An outer none means no answer (lock busy or nothing preloaded); an
// inner none means the key is known to be absent.
std::optional<std::optional<std::string>> PlainKeyValueFile::preloaded(
    const std::string& key) const {
  std::unique_lock lock(processMutex(), std::try_to_lock);
  if (!lock.owns_lock() || !_preloaded) return std::nullopt;
  const auto it = _preloaded->find(key);
  return std::optional<std::optional<std::string>>(
      std::in_place, it == _preloaded->end() ? std::nullopt : std::optional(it->second));
}

void PlainKeyValueFile::forgetPreloaded() {
  std::lock_guard lock(processMutex());
  _preloaded.reset();
}

void PlainKeyValueFile::write(const std::string& key, const std::string& value) {
  std::lock_guard lock(processMutex());
  // Dropped before the load, so even a change that throws leaves no outdated map for later reads.
  _preloaded.reset();
  Json values = load(path());
  values[key] = value;
  save(_folder, path(), values);
}

void PlainKeyValueFile::remove(const std::string& key) {
  std::lock_guard lock(processMutex());
  _preloaded.reset();
  Json values = load(path());
  if (values.erase(key) == 0) return;
  save(_folder, path(), values);
}

}  // namespace qox::app
