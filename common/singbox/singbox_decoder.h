#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/singbox/singbox_options.h"

// Reads a configuration, or a part of one, the way sing-box's decoder reads it: every object
// against the members its shape defines (names matched exactly, else ignoring letter case),
// unknown members refused except in the few lenient objects, typed objects by their dispatch
// member, every value by its kind, and members and types that the engine refuses when it
// starts refused here too. The first problem in document order decides.
namespace qox::common::singbox {

struct DecodeError {
  enum class What { unknownMember, wrongKind, unknownType, removed };
  What what = What::unknownMember;
  std::string context;  // the object it was found in: "outbounds[1].transport", "" at the top
  std::string member;   // the member as written (for an unknown type: the dispatch member)
  std::string family;   // for a type: its family ("transports")
  std::string type;     // for a type: the type as written ("" when it is missing)
  std::string text;     // the engine's words, the context in front
};

std::optional<DecodeError> decodeConfig(const nlohmann::ordered_json& config);

// One value of a kind, for the member of that name inside the context.
std::optional<DecodeError> decodeValue(const nlohmann::ordered_json& value, const Kind& kind,
                                       std::string_view member, const std::string& context);

// An object of a family, such as one outbound.
std::optional<DecodeError> decodeTyped(const nlohmann::ordered_json& value, const Family& family,
                                       const std::string& context);

}  // namespace qox::common::singbox
