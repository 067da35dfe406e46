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
    Json parsed = Json::parse(plain->begin(), plain->end(), nullptr, false);
    cleanse(*plain);
    if (!parsed.is_discarded() && isTextMap(parsed)) {
      map.values = std::move(parsed);
      usable = true;
    }
  }
  if (!usable) private_files::remove(file);
  return map;
}

void SecureKeyValueFile::save(const Map& map) {
  std::string text = map.values.dump();
  common::Bytes sealed = _protection->protect(common::asBytes(text));
  OPENSSL_cleanse(text.data(), text.size());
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
  if (_preloaded) return valueIn(_preloaded->values, key);
  return valueIn(load().values, key);
}

void SecureKeyValueFile::preload() {
  std::lock_guard lock(processMutex());
  if (_preloaded) return;
  try {
    _preloaded = std::make_shared<const Map>(load());
  } catch (...) {
    // The reads meet the failure themselves.
  }
}

std::optional<std::optional<std::string>> SecureKeyValueFile::preloaded(
    const std::string& key) const {
  std::unique_lock lock(processMutex(), std::try_to_lock);
  if (!lock.owns_lock() || !_preloaded) return std::nullopt;
  return std::optional<std::optional<std::string>>(std::in_place, valueIn(_preloaded->values, key));
}

void SecureKeyValueFile::forgetPreloaded() {
  std::lock_guard lock(processMutex());
  _preloaded.reset();
}

void SecureKeyValueFile::write(const std::string& key, const std::string& value) {
  std::lock_guard lock(processMutex());
  _preloaded.reset();
  Map map = load();
  map.values[key] = value;
  save(map);
}

void SecureKeyValueFile::remove(const std::string& key) {
  std::lock_guard lock(processMutex());
  _preloaded.reset();
  Map map = load();
  if (map.values.erase(key) == 0) return;
  save(map);
}

}  // namespace qox::core
