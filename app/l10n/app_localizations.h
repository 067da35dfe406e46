#pragma once

#include <QString>

#include <cstdint>

namespace qox::app {

// The localisation object every view reads: its language and the messages it carries. There
// are exactly two kinds, AppLocalizationsEn and AppLocalizationsRu; a text written where it is
// used picks its Russian twin exactly when the object is an AppLocalizationsRu (see pick).
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;

  // The canonical language code: "en" or "ru".
  virtual QString localeName() const = 0;

  // The display name of a server location's city key ("NewYork" -> "New York"), or the key
  // itself when it is not known.
  virtual QString cityName(const QString& key) const = 0;
  // The display name of a two-letter country code ("PL" -> "Poland"), or the code itself when
  // it is not known.
  virtual QString countryName(const QString& code) const = 0;
  // How many days of access are left, with the plural form the number takes
  // ("1 day left", "Осталось 3 дня").
  virtual QString daysLeft(std::int64_t days) const = 0;

  // Whether this object is the Russian one.
  bool isRussian() const;
  // The Russian text (UTF-8) for the Russian object, else the English one.
  QString pick(const char* english, const char* russian) const;

 protected:
  AppLocalizations() = default;
  AppLocalizations(const AppLocalizations&) = default;
  AppLocalizations& operator=(const AppLocalizations&) = default;
};

}  // namespace qox::app
