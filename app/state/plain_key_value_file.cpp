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

std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}

Json load(const std::filesystem::path& file) {
  const auto bytes = core::private_files::read(file);
  if (!bytes) return Json::object();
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
  const Json values = load(path());
  const auto it = values.find(key);
  if (it == values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void PlainKeyValueFile::write(const std::string& key, const std::string& value) {
  std::lock_guard lock(processMutex());
  Json values = load(path());
  values[key] = value;
  save(_folder, path(), values);
}

void PlainKeyValueFile::remove(const std::string& key) {
  std::lock_guard lock(processMutex());
  Json values = load(path());
  if (values.erase(key) == 0) return;
  save(_folder, path(), values);
}

}  // namespace qox::app
