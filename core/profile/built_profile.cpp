/*
 * Renders an engine configuration as text or as a JSON object. Without ruDirect the stored
 * configuration is given as it is; with it, both forms put the Russian rule sets at
 * route.rule_set, one by splicing in ready text, the other by assigning into a copy.
 */
#include "core/profile/built_profile.h"

#include <utility>

#include "core/engine/ru_direct_rule_sets.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRoute = "route";
constexpr std::string_view kRuleSet = "rule_set";

// The Russian rule sets as compact JSON text, rendered at first use.
const std::string& ruDirectRuleSetsText() {
  static const std::string text = ruDirectRuleSets().dump();
  return text;
}

// Appends the object's compact text, with the text of the value under `key` written by `splice`.
template <typename Splice>
void appendSpliced(std::string& out, const Json& object, std::string_view key, Splice splice) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : object.items()) {
    if (!first) out.push_back(',');
    first = false;
    // Dumping the name as a JSON string escapes it as a full dump would, which keeps the spliced
    // text equal to json().dump().
    out.append(Json(name).dump()).push_back(':');
    if (name == key) {
      splice(out, value);
    } else {
      out.append(value.dump());
    }
  }
  out.push_back('}');
}

}  // namespace

BuiltProfile::BuiltProfile(nlohmann::ordered_json configuration, bool ruDirect)
    : _configuration(std::move(configuration)), _ruDirect(ruDirect) {}

std::string BuiltProfile::text() const {
  if (!_ruDirect) return _configuration.dump();
  std::string out;
  out.reserve(ruDirectRuleSetsText().size() + 4096);
  // The outer pass finds route and the inner one rule_set, whose placeholder value is dropped;
  // splicing happens only at keys that already exist.
  appendSpliced(out, _configuration, kRoute, [](std::string& text, const Json& route) {
    appendSpliced(text, route, kRuleSet,
                  [](std::string& inner, const Json&) { inner.append(ruDirectRuleSetsText()); });
  });
  return out;
}

nlohmann::ordered_json BuiltProfile::json() const {
  Json whole = _configuration;
  // Assigning to an existing key keeps its place in the ordered object, so the key order matches
  // text().
  if (_ruDirect) whole["route"]["rule_set"] = ruDirectRuleSets();
  return whole;
}

}  // namespace qox::core
