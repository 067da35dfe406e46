#pragma once

#include <QStringList>

#include <functional>
#include <vector>

#include "app/config/license_entry.h"

namespace qox::app {

// The licences the app shows on its licences page. Entries are added as collectors and built
// only when the page collects them; a collector that throws fails its own entry only.
class LicenseRegistry {
 public:
  using Collector = std::function<LicenseEntry()>;

  struct Collected {
    std::vector<LicenseEntry> entries;
    // The error text of each collector that failed, in registration order.
    QStringList failures;
  };

  void addLicense(Collector collector);

  // Runs every collector, in registration order.
  Collected collect() const;

 private:
  std::vector<Collector> _collectors;
};

}  // namespace qox::app
