/*
 * Reads the speed test block field by field, so a bad url is reported before a bad maxBytes is
 * looked at.
 */
#include "core/catalog/speed_test.h"

#include "core/catalog/manifest_fields.h"

namespace qox::core {

namespace fields = manifest_fields;

SpeedTest SpeedTest::fromJson(const nlohmann::ordered_json& json, std::string_view path) {
  fields::requireObject(json, path);
  SpeedTest speedTest;
  speedTest.url = fields::requiredString(json, "url", path);
  speedTest.maxBytes = fields::requiredInteger(json, "maxBytes", path);
  return speedTest;
}

}  // namespace qox::core
