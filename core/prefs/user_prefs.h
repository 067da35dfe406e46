#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qox::core {

// The user's choices, as an immutable value with a forgiving JSON reader: whatever is
// stored, the app starts with usable preferences.
class UserPrefs {
 public:
  // What copyWith changes; a member left empty keeps the current value.
  struct Changes {
    std::optional<QString> language = std::nullopt;
    std::optional<QString> location = std::nullopt;
    std::optional<QStringList> favorites = std::nullopt;
    std::optional<bool> ruDirect = std::nullopt;
    std::optional<bool> dataConsent = std::nullopt;
  };

  // The defaults: no language, location "auto", no favourites, motion, Russian direct on,
  // no data consent.
  UserPrefs() = default;
  UserPrefs(std::optional<QString> language, QString location, QStringList favorites, bool motion,
            bool ruDirect, bool dataConsent);

  static const UserPrefs& defaults();

  // Reads stored text; no text, malformed JSON or a value that is not an object give the
  // defaults, and each member that is missing or unusable takes its own default.
  static UserPrefs fromJson(const std::optional<QString>& text);
  // One compact object: language (only when set), location, favorites, motion, ruDirect,
  // dataConsent.
  QString toJson() const;

  // "language" cannot be cleared this way; motion is always kept.
  UserPrefs copyWith(const Changes& changes) const;
  // Removes every occurrence of the id when present, else appends it.
  UserPrefs toggleFavorite(const QString& id) const;

  const std::optional<QString>& language() const { return _language; }
  const QString& location() const { return _location; }
  const QStringList& favorites() const { return _favorites; }
  bool motion() const { return _motion; }
  bool ruDirect() const { return _ruDirect; }
  bool dataConsent() const { return _dataConsent; }

  bool operator==(const UserPrefs&) const = default;

 private:
  std::optional<QString> _language;
  QString _location = QStringLiteral("auto");
  QStringList _favorites;
  bool _motion = true;
  bool _ruDirect = true;
  bool _dataConsent = false;
};

// The app's language: the stored one when set; else "ru" when the system's first preferred
// language is "ru"; else "en".
QString appLanguage(const std::optional<QString>& stored, const QStringList& systemCodes);

}  // namespace qox::core
