#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// A built engine configuration. The built-in Russian list makes up most of it, so it is not
// copied into every configuration: its rule set is rendered to text once per process and
// spliced into text() at route.rule_set.
class BuiltProfile {
 public:
  // The configuration as built; when ruDirect, its route holds a placeholder under "rule_set"
  // at the place the Russian rule sets go.
  BuiltProfile(nlohmann::ordered_json configuration, bool ruDirect);

  // The compact JSON text the engine writes for the helper and digests; the same inputs give
  // the same bytes. Equal to json().dump().
  std::string text() const;
  // The whole configuration as an object, the Russian list copied in.
  nlohmann::ordered_json json() const;
  bool ruDirect() const noexcept { return _ruDirect; }
  // The configuration as built, without the Russian list (its placeholder stands in for it).
  const nlohmann::ordered_json& configuration() const noexcept { return _configuration; }

 private:
  nlohmann::ordered_json _configuration;
  bool _ruDirect;
};

}  // namespace qox::core
