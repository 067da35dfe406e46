/*
 * Declares the type that isRussian() tests for, so creating this object is what switches pick to
 * the Russian texts.
 */
#pragma once

#include "app/l10n/app_localizations.h"

namespace qox::app {

// The Russian messages.
class AppLocalizationsRu final : public AppLocalizations {
 public:
  QString localeName() const override;
  QString cityName(const QString& key) const override;
  QString countryName(const QString& code) const override;
  QString daysLeft(std::int64_t days) const override;
};

}  // namespace qox::app
