/*
 * Keeps text values in one JSON file: a read loads the whole object, and a change loads it, edits
 * it and saves it again. A process-wide mutex is held from load to save, so two changes cannot
 * lose each other's keys, even through different objects. A preloaded map with its own mutex can
 * answer reads instead, until a change ends it for good.
 */
#include "app/prefs/plain_key_value_file.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "core/store/private_files.h"
#include "core/store/roaming_folder.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;

// Shared by all objects, because two of them may stand for the same file.
std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

Json load(const std::filesystem::path& file) {
  const auto bytes = core::private_files::read(file);
  if (!bytes) return Json::object();
  // With exceptions turned off, broken text gives a discarded value, which then counts as an empty
  // object.
  Json parsed = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

void save(const std::filesystem::path& folder, const std::filesystem::path& file,
          const Json& values) {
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
  // Looked up with the process mutex held, so a read that waited behind a change does not answer
  // from the reading that change ended.
  if (const auto reading = _preloadedReading()) {
    const auto it = reading->find(key);
    return it == reading->end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  const Json values = load(path());
  const auto it = values.find(key);
  if (it == values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The returned pointer shares ownership, so the caller's map survives a reset of the member.
std::shared_ptr<const std::map<std::string, std::string>> PlainKeyValueFile::_preloadedReading()
    const {
  std::lock_guard guard(_preloadMutex);
  return _preloaded;
}

void PlainKeyValueFile::preload() {
  {
    std::lock_guard guard(_preloadMutex);
    if (_preloaded || _preloadOver) return;
  }
  std::lock_guard lock(processMutex());
  auto values = std::make_shared<std::map<std::string, std::string>>();
  try {
    const Json stored = load(path());
    for (const auto& item : stored.items()) {
      if (item.value().is_string()) (*values)[item.key()] = item.value().get<std::string>();
    }
  } catch (...) {
    // The reads meet the failure themselves.
    return;
  }
  std::lock_guard guard(_preloadMutex);
  // A change asked for while the file was read may not be in this reading.
  if (!_preloadOver) _preloaded = std::move(values);
}

std::optional<std::optional<std::string>> PlainKeyValueFile::preloaded(
    const std::string& key) const {
  const auto reading = _preloadedReading();
  if (!reading) return std::nullopt;
  const auto it = reading->find(key);
  // The outer optional says whether a reading exists, the inner one whether it has the key. A
  // missing key therefore gives a filled outer optional holding nothing.
  return std::optional<std::optional<std::string>>(
      std::in_place, it == reading->end() ? std::nullopt : std::optional(it->second));
}

void PlainKeyValueFile::forgetPreloaded() {
  std::lock_guard guard(_preloadMutex);
  _preloadOver = true;
  _preloaded.reset();
}

void PlainKeyValueFile::write(const std::string& key, const std::string& value) {
  // Comes before the wait for the process mutex, so that a preload still busy with the file finds
  // _preloadOver set and drops its map.
  forgetPreloaded();
  std::lock_guard lock(processMutex());
  Json values = load(path());
  values[key] = value;
  save(_folder, path(), values);
}

void PlainKeyValueFile::remove(const std::string& key) {
  forgetPreloaded();
  std::lock_guard lock(processMutex());
  Json values = load(path());
  if (values.erase(key) == 0) return;
  save(_folder, path(), values);
}

}  // namespace qox::app
