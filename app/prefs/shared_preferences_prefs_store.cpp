/*
 * Converts between the QString the preferences use and the UTF-8 std::string the file layer keeps,
 * under one fixed key. A missing value stays nothing, and file failures pass through to the
 * caller.
 */
#include "app/prefs/shared_preferences_prefs_store.h"

#include <optional>
#include <string>
#include <utility>

namespace qox::app {

SharedPreferencesPrefsStore::SharedPreferencesPrefsStore(std::shared_ptr<PlainKeyValueFile> file)
    : _preferences(std::move(file)) {}

QCoro::Task<std::optional<QString>> SharedPreferencesPrefsStore::read() {
  auto reading = _preferences.read(kKey);
  const std::optional<std::string> value = co_await reading;
  if (!value) co_return std::nullopt;
  co_return QString::fromStdString(*value);
}

QCoro::Task<> SharedPreferencesPrefsStore::write(QString text) {
  auto writing = _preferences.write(kKey, text.toStdString());
  co_await writing;
}

}  // namespace qox::app
