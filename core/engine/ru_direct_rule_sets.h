#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qox::core {

// The tag of the inline rule set that holds the built-in Russian address ranges.
inline constexpr const char* kRuDirectRuleSetTag = "qox-ru-ips";

// The built-in list of Russian address ranges, one "address/length" per entry (host bits zero,
// IPv6 compressed in lower case, no repeats, in plain byte order of the text). Inflated from the
// embedded copy and split at each call: a connect needs it once, and neither the text nor the
// ten thousand entries are kept for the rest of the session.
std::vector<std::string> ruDirectCidrs();

// A fresh rule-set list: [{"type":"inline","tag":"qox-ru-ips","rules":[{"ip_cidr":[...]}]}].
nlohmann::ordered_json ruDirectRuleSets();

}  // namespace qox::core
