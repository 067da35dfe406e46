/*
 * Reads one catalog location from JSON through the shared field readers, which throw at the first
 * bad required field. The required strings are checked for type only, so an empty one passes, as
 * does an empty tag list.
 */
#include "core/catalog/location.h"

#include "core/catalog/manifest_fields.h"

namespace qox::core {

namespace fields = manifest_fields;

Location Location::fromJson(const nlohmann::ordered_json& json, std::string_view path) {
  fields::requireObject(json, path);
  Location location;
  location.id = fields::requiredString(json, "id", path);
  location.name = fields::requiredString(json, "name", path);
  location.countryCode = fields::requiredString(json, "countryCode", path);
  const auto& tags = fields::requiredList(json, "outboundTags", path);
  location.outboundTags.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!tags[i].is_string()) {
      // Names the element by its index, as in "locations[2].outboundTags[0] is not a string".
      fields::fail(fields::join(path, "outboundTags") + "[" + std::to_string(i) +
                   "] is not a string");
    }
    location.outboundTags.push_back(tags[i].get<std::string>());
  }
  const auto* city = fields::optional(json, "city");
  // A city that is null, empty or not a string counts as absent; it never fails the location.
  if (city != nullptr && city->is_string() && !city->get_ref<const std::string&>().empty()) {
    location.city = city->get<std::string>();
  }
  return location;
}

}  // namespace qox::core
