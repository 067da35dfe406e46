#pragma once

#include <QString>
#include <QStringList>

namespace qox::app {

// One entry of the licences page: the packages it covers and the licence text.
struct LicenseEntry {
  QStringList packages;
  QString text;

  friend bool operator==(const LicenseEntry&, const LicenseEntry&) = default;
};

}  // namespace qox::app
