/*
 * Stores collectors and runs them afresh on each collect(), so nothing is cached between calls.
 */
#include "app/config/license_registry.h"

#include <exception>
#include <memory>
#include <utility>

namespace qox::app {

void LicenseRegistry::addLicense(Collector collector) {
  _collectors.push_back(std::move(collector));
}

LicenseRegistry::Collected LicenseRegistry::collect() const {
  Collected collected;
  for (const auto& collector : _collectors) {
    try {
      // The entry is appended only once its collector has returned, so a throw leaves no partial
      // entry behind.
      collected.entries.push_back(collector());
    } catch (const std::exception& error) {
      collected.failures.append(QString::fromUtf8(error.what()));
    }
  }
  return collected;
}

}  // namespace qox::app
