// Makes the table of what sing-box accepts (common/singbox/singbox_options_table.cpp) from the
// member lists read out of sing-box's public source (sing-box-options/options.json of the
// project's data):
//   qox-singbox-options OPTIONS_JSON OUTPUT_CPP
//
// The table holds the common ground of every version in the data: a type that each of them
// registers and none refuses, a member that each of them defines with the same kind, and a
// lenient object only where each of them is lenient. A configuration written against it then
// starts on each version. Members that every version still decodes but refuses when it
// starts (the removals below, each with the engine's own text) are kept and marked.
//
// It stops with an error on anything it has no rule for (a kind, a family, a path, a lenient
// decoder, a removal text that is not in the data), so new data shows what needs a look.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool startsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// Kinds.

struct Kind {
  std::string form = "one";   // one, listable, array, map
  std::string inner = "one";  // a map's values: one or listable
  std::string scalar = "string";
  std::string ref;                  // a shape or family name
  std::vector<std::string> values;  // a string enum's texts
};

// The text between "(see typed." and the next ")".
std::string familyIn(const std::string& text) {
  const auto at = text.find("typed.");
  if (at == std::string::npos) fail("no family in kind " + text);
  const auto end = text.find(')', at);
  return text.substr(at + 6, end - at - 6);
}

std::vector<std::string> enumTexts(const std::string& text) {
  // string enum (A|B|C) or string enum (label: A|B|C); "" stands for the empty text.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  std::string inside = text.substr(open + 1, close - open - 1);
  if (const auto colon = inside.find(": "); colon != std::string::npos) {
    inside = inside.substr(colon + 2);
  }
  std::vector<std::string> values;
  std::stringstream parts(inside);
  std::string part;
  while (std::getline(parts, part, '|')) values.push_back(part == "\"\"" ? "" : part);
  return values;
}

Kind oneKind(const std::string& text) {
  static const std::map<std::string, std::string> scalars = {
      {"string", "string"},
      {"string (base64 bytes)", "string"},
      {"string (omitted means default)", "string"},
      {"string (omitted or \"legacy\")", "string"},
      {"dns_record (string: RR text or base64 wire form)", "string"},
      {"boolean", "boolean"},
      {"integer", "integer"},
      {"number", "number"},
      {"duration (string, e.g. \"30s\")", "duration"},
      {"duration (string) or integer seconds", "durationOrSeconds"},
      {"fwmark (integer, or numeric string like \"0x2023\")", "fwmark"},
      {"byte size (integer, or string with unit, e.g. \"64MB\")", "byteSize"},
      {"byte size (integer, or string with unit)", "byteSize"},
      {"bandwidth (integer, or string with unit, e.g. \"100 Mbps\")", "bandwidth"},
      {"network_list (\"tcp\"|\"udp\" or array of them)", "networkList"},
      {"dns_query_type (integer or type-name string)", "dnsQueryType"},
      {"rcode (integer or name string, e.g. \"NOERROR\")", "rcode"},
      {"ip_address (string)", "ipAddress"},
      {"cidr_prefix (string)", "cidrPrefix"},
      {"cidr_prefix_or_ip (string)", "cidrPrefixOrIp"},
      {"ip:port (string)", "ipPort"},
  };
  Kind kind;
  if (const auto found = scalars.find(text); found != scalars.end()) {
    kind.scalar = found->second;
  } else if (startsWith(text, "object:")) {
    kind.scalar = "object";
    kind.ref = text.substr(7);
  } else if (startsWith(text, "typed ")) {
    kind.scalar = "typed";
    kind.ref = familyIn(text);
  } else if (startsWith(text, "string (DNS server tag), or object:") ||
             startsWith(text, "string (URL), or object:")) {
    kind.scalar = "stringOrObject";
    kind.ref = text.substr(text.find("object:") + 7);
  } else if (text == "boolean, or object {enabled: boolean, version: integer}") {
    kind.scalar = "boolOrObject";
    kind.ref = "UDPOverTCPOptions";
  } else if (startsWith(text, "integer (port), or object:")) {
    kind.scalar = "portOrObject";
    kind.ref = text.substr(text.find("object:") + 7);
  } else if (startsWith(text, "string (URL: file:///dir or http(s)://...), or typed object")) {
    kind.scalar = "stringOrTyped";
    kind.ref = familyIn(text);
  } else if (startsWith(text, "string enum (") &&
             text.find("; omitted means") != std::string::npos) {
    kind.scalar = "string";  // a rule's action: the dispatch member of its actions
  } else if (startsWith(text, "string enum (")) {
    kind.scalar = "stringEnum";
    kind.values = enumTexts(text);
  } else if (startsWith(text, "object {Username: string, Password: string}")) {
    kind.scalar = "object";
    kind.ref = "auth.User";
  } else {
    fail("no rule for the kind " + text);
  }
  return kind;
}

Kind parseKind(const std::string& text) {
  if (startsWith(text, "array of typed objects:")) {
    Kind kind;
    kind.form = "array";
    kind.scalar = "typed";
    kind.ref = familyIn(text);
    return kind;
  }
  if (startsWith(text, "array of ")) {
    Kind kind = oneKind(text.substr(9));
    kind.form = "array";
    return kind;
  }
  if (startsWith(text, "listable(") && endsWith(text, ")")) {
    Kind kind = oneKind(text.substr(9, text.size() - 10));
    kind.form = "listable";
    return kind;
  }
  if (startsWith(text, "object of ")) {
    std::string values = text.substr(10);
    for (const std::string tail : {" (HTTP headers)", " (keys: string)"}) {
      if (endsWith(values, tail)) values.resize(values.size() - tail.size());
    }
    if (const auto keys = values.find(" (keys: "); keys != std::string::npos) values.resize(keys);
    Kind kind = startsWith(values, "listable(") ? parseKind(values) : oneKind(values);
    kind.inner = kind.form;
    kind.form = "map";
    return kind;
  }
  return oneKind(text);
}

// ---------------------------------------------------------------------------------------------
// The data of one version.

struct Version {
  std::string name;
  std::string commit;
  // shape name -> member -> kind text; variants are named family.type, the top "Options".
  std::map<std::string, std::map<std::string, std::string>> shapes;
  std::map<std::string, std::set<std::string>> families;           // family -> types
  std::map<std::string, std::map<std::string, std::string>> gone;  // family -> type -> text
  std::set<std::string> lenient;                                   // shape names
  std::vector<std::string> removalTexts;
  Json raw;
};

struct FamilyRule {
  const char* dispatch;
  const char* omitted;
  const char* actions;
};

// How each family picks its variant, read from the data's notes on the decoders.
const std::map<std::string, FamilyRule> kFamilies = {
    {"inbounds", {"type", "", ""}},
    {"outbounds", {"type", "", ""}},
    {"endpoints", {"type", "", ""}},
    {"services", {"type", "", ""}},
    {"dns_servers", {"type", "legacy", ""}},
    {"transports", {"type", "", ""}},
    {"rule_set", {"type", "inline", ""}},
    {"route_rules", {"type", "default", "route_rules_actions"}},
    {"route_rules_actions", {"action", "route", ""}},
    {"dns_rules", {"type", "default", "dns_rules_actions"}},
    {"dns_rules_actions", {"action", "route", ""}},
    {"headless_rules", {"type", "default", ""}},
    {"hysteria2_masquerade", {"type", "", ""}},
    {"acme_dns01_challenge", {"provider", "", ""}},
};

// The decoders the data marks LENIENT, by the shapes they decode.
const std::map<std::string, std::vector<std::string>> kLenientDecoders = {
    {"CertificateOptions", {"CertificateOptions"}},
    {"DomainResolveOptions", {"DomainResolveOptions"}},
    {"DERPSTUNListenOptions", {"DERPSTUNListenOptions"}},
    {"DERPVerifyClientURLOptions", {"DERPVerifyClientURLOptions"}},
    {"RouteOptionsActionOptions", {"route_rules_actions.route-options"}},
    {"DirectActionOptions", {"route_rules_actions.direct"}},
    {"RejectActionOptions", {"route_rules_actions.reject", "dns_rules_actions.reject"}},
    {"DNSRouteOptionsActionOptions", {"dns_rules_actions.route-options"}},
};

// Members every version decodes but refuses when it starts, with the head of the engine's
// text (from the data's removal errors). A shape "inbounds.*" stands for every inbound.
struct Removal {
  std::vector<std::string> shapes;
  std::vector<std::string> members;
  std::string text;
};

const std::vector<Removal> kRemovals = {
    {{"inbounds.tun"}, {"gso"}, "GSO option in tun"},
    {{"inbounds.tun"},
     {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
      "inet4_route_exclude_address", "inet6_route_exclude_address"},
     "legacy tun address fields"},
    {{"inbounds.*"},
     {"sniff", "sniff_override_destination", "sniff_timeout", "domain_strategy",
      "udp_disable_domain_unmapping"},
     "legacy inbound fields"},
    {{"OutboundECHOptions", "InboundECHOptions"},
     {"pq_signature_schemes_enabled", "dynamic_record_sizing_disabled"},
     "legacy ECH options"},
    {{"outbounds.direct"},
     {"override_address", "override_port"},
     "destination override fields in direct outbound"},
    {{"RouteOptions", "route_rules.default", "dns_rules.default"}, {"geoip"}, "geoip database"},
    {{"route_rules.default", "dns_rules.default"}, {"source_geoip"}, "geoip database"},
    {{"RouteOptions", "route_rules.default", "dns_rules.default"}, {"geosite"}, "geosite database"},
    {{"route_rules.default", "dns_rules.default"},
     {"rule_set_ipcidr_match_source"},
     "rule_set_ipcidr_match_source"},
};

// The text of a removed type in a typed note: "... start fails: TEXT" or "...): TEXT".
std::optional<std::string> removedTypeText(const std::string& note) {
  if (note.find("REMOVED") == std::string::npos && note.find("REJECTED") == std::string::npos) {
    return std::nullopt;
  }
  for (const std::string mark : {"start fails: ", "type): "}) {
    const auto at = note.find(mark);
    if (at != std::string::npos) return note.substr(at + mark.size());
  }
  fail("no text in the note " + note);
}

Version readVersion(const Json& data) {
  Version version;
  version.name = data.at("version").get<std::string>();
  version.commit = data.at("commit").get<std::string>();
  version.raw = data;
  for (const auto& [member, kind] : data.at("sections").at("top").items()) {
    version.shapes["Options"][member] = kind.get<std::string>();
  }
  for (const auto& [name, members] : data.at("objects").items()) {
    version.shapes[name];
    for (const auto& [member, kind] : members.items()) {
      version.shapes[name][member] = kind.get<std::string>();
    }
  }
  version.shapes["auth.User"] = {{"Username", "string"}, {"Password", "string"}};
  for (const auto& [family, types] : data.at("typed").items()) {
    if (!kFamilies.contains(family)) fail("no rule for the family " + family);
    for (const auto& [type, members] : types.items()) {
      version.families[family].insert(type);
      version.shapes[family + "." + type];  // a variant may have no members of its own
      for (const auto& [member, kind] : members.items()) {
        version.shapes[family + "." + type][member] = kind.get<std::string>();
      }
    }
  }
  for (const auto& [family, notes] : data.at("typed_notes").items()) {
    for (const auto& [type, note] : notes.items()) {
      if (auto text = removedTypeText(note.get<std::string>())) {
        version.gone[family][type] = *text;
        version.families[family].erase(type);
      }
    }
  }
  for (const auto& [decoder, strictness] : data.at("decoder_strictness").items()) {
    if (!startsWith(strictness.get<std::string>(), "LENIENT")) continue;
    const auto found = kLenientDecoders.find(decoder);
    if (found == kLenientDecoders.end()) fail("no rule for the lenient decoder " + decoder);
    for (const auto& shape : found->second) version.lenient.insert(shape);
  }
  for (const auto& text : data.at("deprecated").at("removal_errors")) {
    version.removalTexts.push_back(text.get<std::string>());
  }
  return version;
}

// ---------------------------------------------------------------------------------------------
// The common ground.

struct Member {
  std::string name;
  Kind kind;
  std::string path = "none";
  int removed = -1;
};

struct Shape {
  std::string name;
  std::vector<Member> members;  // in byte order
  bool lenient = false;
};

struct Variant {
  std::string type;
  std::string shape;  // "" for a removed type
  int removed = -1;
};

struct Family {
  std::string name;
  FamilyRule rule;
  std::vector<Variant> variants;  // in byte order
};

class Table {
 public:
  explicit Table(std::vector<Version> versions) : _versions(std::move(versions)) {}

  void build() {
    for (const auto& [name, rule] : kFamilies) _families[name] = commonFamily(name, rule);
    reach("Options");
    markRemovals();
    markPaths();
  }

  void write(std::ostream& out, const std::string& dataSha256) const;

 private:
  Family commonFamily(const std::string& name, const FamilyRule& rule) {
    Family family{name, rule, {}};
    std::set<std::string> types;
    for (const auto& version : _versions) {
      const auto found = version.families.find(name);
      if (found != version.families.end()) types.insert(found->second.begin(), found->second.end());
      const auto gone = version.gone.find(name);
      if (gone != version.gone.end()) {
        for (const auto& [type, text] : gone->second) types.insert(type);
      }
    }
    for (const auto& type : types) {
      std::optional<std::string> goneText;
      bool everywhere = true;
      for (const auto& version : _versions) {
        const auto gone = version.gone.find(name);
        if (gone != version.gone.end() && gone->second.contains(type)) {
          goneText = gone->second.at(type);
        }
        const auto found = version.families.find(name);
        everywhere = everywhere && found != version.families.end() && found->second.contains(type);
      }
      if (goneText) {
        family.variants.push_back({type, "", removalIndex(*goneText)});
      } else if (everywhere) {
        family.variants.push_back({type, name + "." + type, -1});
      }
    }
    return family;
  }

  int removalIndex(const std::string& text) {
    const auto found = std::find(_removals.begin(), _removals.end(), text);
    if (found != _removals.end()) return static_cast<int>(found - _removals.begin());
    _removals.push_back(text);
    return static_cast<int>(_removals.size() - 1);
  }

  // The shape and, through its members, every shape and family it reaches.
  void reach(const std::string& name) {
    if (_shapes.contains(name)) return;
    _order.push_back(name);
    _shapes[name] = commonShape(name);
    for (const auto& member : _shapes[name].members) {
      const Kind& kind = member.kind;
      if (kind.scalar == "typed" || kind.scalar == "stringOrTyped") {
        reachFamily(kind.ref);
      } else if (!kind.ref.empty()) {
        reach(kind.ref);
      }
    }
  }

  void reachFamily(const std::string& name) {
    if (std::find(_familyOrder.begin(), _familyOrder.end(), name) != _familyOrder.end()) return;
    _familyOrder.push_back(name);
    const Family& family = _families.at(name);
    if (*family.rule.actions) reachFamily(family.rule.actions);
    for (const auto& variant : family.variants) {
      if (!variant.shape.empty()) reach(variant.shape);
    }
  }

  Shape commonShape(const std::string& name) {
    Shape shape{name, {}, true};
    const std::map<std::string, std::string>* first = nullptr;
    for (const auto& version : _versions) {
      const auto found = version.shapes.find(name);
      if (found == version.shapes.end())
        fail("the shape " + name + " is missing in " + version.name);
      if (first == nullptr) first = &found->second;
      shape.lenient = shape.lenient && version.lenient.contains(name);
    }
    for (const auto& [member, kindText] : *first) {
      bool everywhere = true;
      for (const auto& version : _versions) {
        const auto& members = version.shapes.at(name);
        const auto found = members.find(member);
        if (found == members.end()) {
          everywhere = false;
        } else if (found->second != kindText && member != "action") {
          // A rule's action lists the actions of its version; the actions family decides.
          fail("the member " + name + "." + member + " changes its kind");
        }
      }
      if (!everywhere) continue;
      Kind kind = parseKind(kindText);
      if (kind.scalar == "integer" && (member == "port" || endsWith(member, "_port"))) {
        kind.scalar = "port";
      }
      shape.members.push_back({member, kind});
    }
    std::sort(shape.members.begin(), shape.members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    return shape;
  }

  void markRemovals() {
    for (const auto& removal : kRemovals) {
      std::optional<std::string> text;
      for (const auto& version : _versions) {
        for (const auto& candidate : version.removalTexts) {
          if (startsWith(candidate, removal.text)) text = candidate;
        }
      }
      if (!text) fail("no removal text begins with " + removal.text);
      const int index = removalIndex(*text);
      for (const auto& pattern : removal.shapes) {
        for (auto& [name, shape] : _shapes) {
          const bool every =
              endsWith(pattern, ".*") && startsWith(name, pattern.substr(0, pattern.size() - 1));
          if (name != pattern && !every) continue;
          for (auto& member : shape.members) {
            if (std::find(removal.members.begin(), removal.members.end(), member.name) !=
                removal.members.end()) {
              member.removed = index;
            }
          }
        }
      }
    }
  }

  // The shape a kind leads to, with the variant named in "(type=X)" for a typed one.
  std::string shapeBehind(const Kind& kind, const std::string& variant, const std::string& where) {
    if (kind.scalar == "typed" || kind.scalar == "stringOrTyped") {
      if (variant.empty()) fail("no variant named at " + where);
      return kind.ref + "." + variant;
    }
    if (kind.ref.empty()) fail("nothing inside " + where);
    return kind.ref;
  }

  // The shape where a path entry of the data starts: a section, a variant, or an action.
  static std::string startOf(const Version& version, const std::string& key) {
    if (key == "route.rule_set.local") return "rule_set.local";
    const auto dot = key.find('.');
    if (dot != std::string::npos && kFamilies.contains(key.substr(0, dot))) return key;
    const auto& top = version.shapes.at("Options");
    const auto found = top.find(key);
    if (found == top.end()) fail("no rule for the path section " + key);
    return parseKind(found->second).ref;
  }

  void markPaths() {
    static const std::map<std::string, std::string> classes = {
        {"fs", "file"},     {"fs_exec", "program"},        {"fs_indirect", "fileMap"},
        {"netns", "netns"}, {"unix_socket", "unixSocket"}, {"url_path", "url"}};
    for (const auto& version : _versions) {
      for (const auto& [key, entries] : version.raw.at("paths").items()) {
        for (const auto& entry : entries) {
          const std::string dotted = entry.at("member").get<std::string>();
          const auto use = classes.find(entry.at("class").get<std::string>());
          if (use == classes.end()) fail("no rule for the path class of " + key + "." + dotted);
          std::string shape = startOf(version, key);
          std::stringstream steps(dotted);
          std::vector<std::string> parts;
          for (std::string part; std::getline(steps, part, '.');) parts.push_back(part);
          for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            std::string part = parts[i];
            std::string variant;
            if (const auto open = part.find("(type="); open != std::string::npos) {
              variant = part.substr(open + 6, part.size() - open - 7);
              part.resize(open);
            }
            if (endsWith(part, "{}")) part.resize(part.size() - 2);
            const auto& members = version.shapes.at(shape);
            const auto found = members.find(part);
            if (found == members.end()) fail("the path " + key + "." + dotted + " leads nowhere");
            shape = shapeBehind(parseKind(found->second), variant, key + "." + dotted);
          }
          mark(shape, parts.back(), use->second, key + "." + dotted);
        }
      }
    }
  }

  void mark(const std::string& shapeName, const std::string& name, const std::string& use,
            const std::string& where) {
    const auto shape = _shapes.find(shapeName);
    if (shape == _shapes.end()) return;  // a shape outside the common ground
    for (auto& member : shape->second.members) {
      if (member.name != name) continue;
      if (use == "url") {
        if (member.path == "none") member.path = use;  // a use outside the machine never wins
      } else if (member.path == "none" || member.path == "url" || member.path == use) {
        member.path = use;
      } else {
        fail("two uses for " + where);
      }
    }
  }

  std::vector<Version> _versions;
  std::map<std::string, Shape> _shapes;
  std::vector<std::string> _order;  // shapes in the order they were reached
  std::map<std::string, Family> _families;
  std::vector<std::string> _familyOrder;
  std::vector<std::string> _removals;
};

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

void Table::write(std::ostream& out, const std::string& dataSha256) const {
  std::map<std::string, int> shapeIndex;
  for (std::size_t i = 0; i < _order.size(); ++i) shapeIndex[_order[i]] = static_cast<int>(i);
  std::map<std::string, int> familyIndex;
  for (std::size_t i = 0; i < _familyOrder.size(); ++i) {
    familyIndex[_familyOrder[i]] = static_cast<int>(i);
  }
  std::vector<std::vector<std::string>> enums;
  const auto enumIndex = [&enums](const std::vector<std::string>& values) {
    const auto found = std::find(enums.begin(), enums.end(), values);
    if (found != enums.end()) return static_cast<int>(found - enums.begin());
    enums.push_back(values);
    return static_cast<int>(enums.size() - 1);
  };

  std::string versions;
  for (const auto& version : _versions) {
    if (!versions.empty()) versions += ", ";
    versions += version.name;
  }
  out << "// Generated by tools/singbox-options from the data's sing-box-options/options.json\n"
      << "// (SHA-256 " << dataSha256 << "); do not edit.\n"
      << "// What each of these sing-box versions accepts (tag, commit):\n";
  for (const auto& version : _versions) {
    out << "//   v" << version.name << " " << version.commit << "\n";
  }
  out << "#include \"common/singbox/singbox_options.h\"\n\n"
      << "namespace qox::common::singbox {\n\nnamespace {\n\n";

  std::ostringstream members;
  std::ostringstream shapes;
  int next = 0;
  for (const auto& name : _order) {
    const Shape& shape = _shapes.at(name);
    shapes << "    {" << literal(name) << ", " << next << ", " << shape.members.size() << ", "
           << (shape.lenient ? "true" : "false") << "},\n";
    for (const auto& member : shape.members) {
      const Kind& kind = member.kind;
      int ref = 0;
      if (kind.scalar == "typed" || kind.scalar == "stringOrTyped") {
        ref = familyIndex.at(kind.ref);
      } else if (kind.scalar == "stringEnum") {
        ref = enumIndex(kind.values);
      } else if (!kind.ref.empty()) {
        ref = shapeIndex.at(kind.ref);
      }
      members << "    {" << literal(member.name) << ", {Form::" << kind.form
              << ", Form::" << kind.inner << ", Scalar::" << kind.scalar << ", " << ref
              << "}, PathUse::" << member.path << ", " << member.removed << "},\n";
      ++next;
    }
  }
  std::ostringstream variants;
  std::ostringstream families;
  int firstVariant = 0;
  for (const auto& name : _familyOrder) {
    const Family& family = _families.at(name);
    const std::string actions =
        *family.rule.actions ? std::to_string(familyIndex.at(family.rule.actions)) : "kNoFamily";
    families << "    {" << literal(name) << ", " << literal(family.rule.dispatch) << ", "
             << literal(family.rule.omitted) << ", " << firstVariant << ", "
             << family.variants.size() << ", " << actions << "},\n";
    for (const auto& variant : family.variants) {
      variants << "    {" << literal(variant.type) << ", "
               << (variant.shape.empty() ? "kNoShape"
                                         : std::to_string(shapeIndex.at(variant.shape)))
               << ", " << variant.removed << "},\n";
      ++firstVariant;
    }
  }
  std::ostringstream enumTexts;
  std::ostringstream enumRanges;
  int firstText = 0;
  for (const auto& values : enums) {
    enumRanges << "    {" << firstText << ", " << values.size() << "},\n";
    for (const auto& value : values) enumTexts << "    " << literal(value) << ",\n";
    firstText += static_cast<int>(values.size());
  }

  out << "constexpr Member kMembers[] = {\n"
      << members.str() << "};\n\n"
      << "constexpr Shape kShapes[] = {\n"
      << shapes.str() << "};\n\n"
      << "constexpr Variant kVariants[] = {\n"
      << variants.str() << "};\n\n"
      << "constexpr Family kFamilies[] = {\n"
      << families.str() << "};\n\n"
      << "constexpr std::string_view kEnumTexts[] = {\n"
      << enumTexts.str() << "};\n\n"
      << "constexpr EnumValues kEnums[] = {\n"
      << enumRanges.str() << "};\n\n"
      << "constexpr std::string_view kRemovals[] = {\n";
  for (const auto& text : _removals) out << "    " << literal(text) << ",\n";
  out << "};\n\n}  // namespace\n\n"
      << "const Tables& tables() {\n"
      << "  static constexpr Tables kTables{" << literal(versions) << ", "
      << shapeIndex.at("Options") << ", kMembers, kShapes, kVariants, kFamilies, kEnumTexts, "
      << "kEnums, kRemovals};\n"
      << "  return kTables;\n}\n\n"
      << "}  // namespace qox::common::singbox\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qox-singbox-options OPTIONS_JSON OUTPUT_CPP\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) fail(std::string("cannot read ") + argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Json data = Json::parse(text);
    std::vector<Version> versions;
    for (const auto& version : data.at("versions")) versions.push_back(readVersion(version));
    Table table(std::move(versions));
    table.build();
    std::ostringstream out;
    table.write(out, qox::common::sha256Hex(text));
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) fail(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "qox-singbox-options: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
