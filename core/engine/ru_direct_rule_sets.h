#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qox::core {

// The tag of the inline rule set that holds the built-in Russian address ranges.
inline constexpr const char* kRuDirectRuleSetTag = "qox-ru-ips";

// The built-in list of Russian address ranges, one "address/length" per entry (host bits zero,
// IPv6 compressed in lower case, no repeats, in plain byte order of the text). Split from the
// embedded text at each call (a connect needs it once, and the ten thousand entries' list is not
// kept for the rest of the session); the entries view that text, nothing is copied.
std::vector<std::string_view> ruDirectCidrs();

// A fresh rule-set list: [{"type":"inline","tag":"qox-ru-ips","rules":[{"ip_cidr":[...]}]}].
nlohmann::ordered_json ruDirectRuleSets();

}  // namespace qox::core
