#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/singbox/singbox_options.h"

// The scalar kinds of sing-box's configuration, read the way its decoder reads them.
namespace qox::common::singbox {

// A Go duration text: "0", or an optional sign and one or more decimal numbers, each with a
// unit (ns, us, µs, μs, ms, s, m, h), within about 292 years.
bool isDurationText(std::string_view text);
// An IP address literal; an IPv6 one may carry a zone ("fe80::1%eth0"). The empty text stands
// for no address.
bool isIpAddressText(std::string_view text);
// An address and a prefix length within its family ("10.0.0.0/8"); the empty text stands for
// none.
bool isCidrPrefixText(std::string_view text);
// An IP address literal and a port ("1.2.3.4:53", "[::1]:53").
bool isIpPortText(std::string_view text);

// What is wrong with a value for a scalar kind (ref: a string enum's texts), in the words of
// the engine's decoder; nothing when the engine reads it. Null reads as nothing set, as there.
std::optional<std::string> scalarProblem(Scalar scalar, std::uint16_t ref,
                                         const nlohmann::ordered_json& value);

// The JSON kind of a value as the decoder names it: string, number, bool, array, object, null.
std::string_view jsonKindName(const nlohmann::ordered_json& value);
// The decoder's text for a value of the wrong JSON kind: "json: cannot unmarshal number into
// Go value of type string".
std::string cannotUnmarshal(const nlohmann::ordered_json& value, std::string_view into);

}  // namespace qox::common::singbox
