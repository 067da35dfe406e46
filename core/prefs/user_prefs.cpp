/*
 * Holds the user's preferences as a value and converts them to and from JSON text. fromJson starts
 * from a default object and takes over the fields that have the right type, so one bad field does
 * not cost the others. copyWith and toggleFavorite return changed copies and leave the original
 * alone. appLanguage settles the interface language from a stored choice or the system's.
 */
#include "core/prefs/user_prefs.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// get throws on anything but a string, so callers test is_string first.
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A missing key and a wrong type are treated alike: the number 1 or the string "true" gives the
// fallback.
bool boolOr(const Json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

UserPrefs::UserPrefs(std::optional<QString> language, QString location, QStringList favorites,
                     bool motion, bool ruDirect, bool dataConsent)
    : _language(std::move(language)),
      _location(std::move(location)),
      _favorites(std::move(favorites)),
      _motion(motion),
      _ruDirect(ruDirect),
      _dataConsent(dataConsent) {}

const UserPrefs& UserPrefs::defaults() {
  static const UserPrefs kDefaults;
  return kDefaults;
}

UserPrefs UserPrefs::fromJson(const std::optional<QString>& stored) {
  // Absent text, text that does not parse and JSON that is no object all end in the defaults; the
  // caller gets no error.
  if (!stored) return defaults();
  Json json;
  try {
    json = Json::parse(stored->toStdString());
  } catch (const Json::parse_error&) {
    return defaults();
  }
  if (!json.is_object()) return defaults();

  UserPrefs prefs;
  if (const auto it = json.find("language"); it != json.end() && it->is_string()) {
    const QString language = text(*it);
    // Another code is ignored, and the language stays as a default object has it.
    if (language == QLatin1String("en") || language == QLatin1String("ru")) {
      prefs._language = language;
    }
  }
  if (const auto it = json.find("location"); it != json.end() && it->is_string()) {
    const QString location = text(*it);
    if (!location.isEmpty()) prefs._location = location;
  }
  if (const auto it = json.find("favorites"); it != json.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) continue;
      const QString id = text(item);
      // The first occurrence keeps its place: "a", "b", "a" is read as "a", "b".
      if (!prefs._favorites.contains(id)) prefs._favorites.append(id);
    }
  }
  prefs._motion = boolOr(json, "motion", true);
  prefs._ruDirect = boolOr(json, "ruDirect", true);
  // Falls back to false, so a missing or malformed entry does not count as consent.
  prefs._dataConsent = boolOr(json, "dataConsent", false);
  return prefs;
}

QString UserPrefs::toJson() const {
  Json json = Json::object();
  if (_language) json["language"] = _language->toStdString();
  json["location"] = _location.toStdString();
  // Set before the loop so that an empty list is written as [] and the key is present.
  json["favorites"] = Json::array();
  for (const auto& id : _favorites) json["favorites"].push_back(id.toStdString());
  json["motion"] = _motion;
  json["ruDirect"] = _ruDirect;
  json["dataConsent"] = _dataConsent;
  return QString::fromStdString(json.dump());
}

UserPrefs UserPrefs::copyWith(const Changes& changes) const {
  UserPrefs next = *this;
  // An empty entry in the changes means keep, so a chosen language can be replaced here but not
  // cleared.
  if (changes.language) next._language = changes.language;
  if (changes.location) next._location = *changes.location;
  if (changes.favorites) next._favorites = *changes.favorites;
  if (changes.ruDirect) next._ruDirect = *changes.ruDirect;
  if (changes.dataConsent) next._dataConsent = *changes.dataConsent;
  return next;
}

UserPrefs UserPrefs::toggleFavorite(const QString& id) const {
  UserPrefs next = *this;
  if (next._favorites.contains(id)) {
    // Removes every copy, since a list passed in through copyWith is not checked for duplicates.
    next._favorites.removeAll(id);
  } else {
    next._favorites.append(id);
  }
  return next;
}

QString appLanguage(const std::optional<QString>& stored, const QStringList& systemCodes) {
  if (stored) return *stored;
  // Only the first system code counts and it must be exactly "ru": "de", "ru" gives English.
  if (!systemCodes.isEmpty() && systemCodes.first() == QLatin1String("ru")) {
    return QStringLiteral("ru");
  }
  return QStringLiteral("en");
}

}  // namespace qox::core
