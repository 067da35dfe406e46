#include "core/engine/ru_direct_rule_sets.h"

namespace qox::core {
namespace detail {
extern const std::string_view kRuDirectText;
}  // namespace detail

std::vector<std::string_view> ruDirectCidrs() {
  std::vector<std::string_view> list;
  std::string_view rest = detail::kRuDirectText;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto entry = rest.substr(0, end);
    if (!entry.empty()) list.push_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

nlohmann::ordered_json ruDirectRuleSets() {
  nlohmann::ordered_json cidrs = nlohmann::ordered_json::array();
  for (const auto entry : ruDirectCidrs()) cidrs.push_back(std::string(entry));
  nlohmann::ordered_json set = nlohmann::ordered_json::object();
  set["type"] = "inline";
  set["tag"] = kRuDirectRuleSetTag;
  set["rules"] = nlohmann::ordered_json::array({{{"ip_cidr", std::move(cidrs)}}});
  return nlohmann::ordered_json::array({std::move(set)});
}

}  // namespace qox::core
