/*
 * Decides whether the JSON text of a config is acceptable, and answers with the text of the first
 * rule it breaks or with nothing. checkConfig splits the top object into raw members, applies
 * hand-written rules to single sections, and then walks the tree against the engine's tables of
 * shapes and types. Both passes must accept the config; the section rules run first, so their
 * refusal is the one reported when both would object. Member tables hold views into the input, so
 * the input must outlive them.
 */
#include "helper/config_check.h"

#include "common/singbox/singbox_options.h"
#include "helper/helper_text.h"
#include "helper/json_reader.h"
#include "helper/loopback_address.h"

namespace qox::helper {

// Matched by exact name, which is enough because checkedObject has already refused any top-level
// key that is not lowercase.
const std::vector<std::string_view> deniedTopLevelKeys = {
    "services",     "ntp",       "certificate",       "certificate_providers",
    "http_clients", "endpoints", "network_namespaces"};
// A list of refusals, unlike the allow lists below: other types pass here and are left to the type
// tables in MemberCheck.
const std::set<std::string_view, std::less<>> deniedOutboundTypes = {"tor", "ssh"};
const std::set<std::string_view, std::less<>> allowedLogKeys = {"level", "disabled", "timestamp"};
const std::set<std::string_view, std::less<>> allowedClashAPIKeys = {"external_controller",
                                                                     "secret"};
const std::set<std::string_view, std::less<>> allowedDNSServerTypes = {"udp",   "tcp",  "tls",
                                                                       "https", "quic", "h3"};
// Entries must be lowercase, because dnsPathKey lowers a name before it looks it up.
const std::set<std::string_view, std::less<>> deniedDNSPathKeys = {
    "certificate_path", "client_certificate_path", "client_key_path", "protect_path"};
const std::set<std::string_view, std::less<>> allowedRouteKeys = {
    "final", "rules", "rule_set", "default_domain_resolver", "auto_detect_interface"};

namespace {

constexpr std::string_view rejected = "config rejected: ";
// Bounds the recursion of checkNestedKeys, so that deeply nested input cannot exhaust the stack.
constexpr int maxNestedDepth = 16;

std::string refuse(std::string_view subject, std::string_view what) {
  std::string text(rejected);
  text.append(subject).append(what);
  return text;
}

// Builds the dotted path used in refusals: "route" and "rules" give "route.rules", while an empty
// path, the top of the config, gives the name alone.
std::string member(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string joined(path);
  joined.append(".").append(name);
  return joined;
}

// Section rules look members up by exact name. Refusing capitals means that a "Type" cannot slip
// past a look-up of "type".
bool isLowercaseKey(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The raw elements of a list; null counts as an empty list. False when the value is no list.
bool rawElements(std::string_view bytes, std::vector<std::string_view>& elements) {
  // Elements are appended and the vector is not cleared, so callers pass an empty one. Each
  // element is a view into bytes.
  JsonReader reader(bytes);
  JsonReader::Token token;
  if (!reader.next(token)) return false;
  if (token.kind == JsonReader::Kind::literal && token.text == "null") {
    return reader.next(token) && token.kind == JsonReader::Kind::end;
  }
  if (token.kind != JsonReader::Kind::beginArray) return false;
  for (;;) {
    std::string_view raw;
    if (!reader.rawValue(raw)) return false;
    // An empty raw value marks the end of the list, since a real value has at least one byte.
    if (raw.empty()) break;
    elements.push_back(raw);
  }
  return reader.next(token) && token.kind == JsonReader::Kind::end;
}

// The value decoded as a string; null gives "". Nothing when it is neither.
std::optional<std::string> stringValue(std::string_view bytes) {
  JsonReader reader(bytes);
  JsonReader::Token token;
  JsonReader::Token last;
  // The second token must be the end, which refuses objects and lists as well as text behind the
  // value.
  if (!reader.next(token) || !reader.next(last) || last.kind != JsonReader::Kind::end) {
    return std::nullopt;
  }
  if (token.kind == JsonReader::Kind::string) return token.text;
  if (token.kind == JsonReader::Kind::literal && token.text == "null") return std::string();
  return std::nullopt;
}

// Requires each rule set to carry its rules in the config itself. A set without a type reads as ""
// and is refused too.
ConfigRefusal checkInlineRuleSets(const MemberTable& route) {
  const auto ruleSets = route.find("rule_set");
  if (ruleSets == route.end()) return std::nullopt;
  std::vector<MemberTable> elements;
  if (auto refusal = checkedList(ruleSets->second, "route.rule_set", elements)) return refusal;
  for (const auto& ruleSet : elements) {
    if (stringField(ruleSet, "type") != "inline") {
      return std::string(rejected) + "route.rule_set must be inline";
    }
  }
  return std::nullopt;
}

// Runs the allow list first, because it also fills the member table that the two later checks
// read.
ConfigRefusal checkRoute(std::string_view bytes) {
  MemberTable route;
  if (auto refusal = checkAllowedKeys(bytes, "route", allowedRouteKeys, route)) return refusal;
  if (auto refusal = checkInlineRuleSets(route)) return refusal;
  const auto rules = route.find("rules");
  if (rules != route.end()) return checkNestedKeys(rules->second, "route.rules", 0);
  return std::nullopt;
}

// Checks the type of each outbound, then scans names at every depth, since a denied name may sit
// in a nested object such as a transport.
ConfigRefusal checkOutbounds(std::string_view bytes) {
  std::vector<MemberTable> outbounds;
  if (auto refusal = checkedList(bytes, "outbounds", outbounds)) return refusal;
  for (const auto& outbound : outbounds) {
    const std::string type = stringField(outbound, "type");
    if (deniedOutboundTypes.contains(type)) {
      return refuse("outbound type " + quotedText(type), " is not allowed");
    }
  }
  return scanKeys(bytes, "outbounds", rejectedOutboundKey);
}

// Admits clash_api alone, and in it only the allowed settings. A missing controller address
// passes; one that is present must be on loopback.
ConfigRefusal checkExperimental(std::string_view bytes) {
  static const std::set<std::string_view, std::less<>> allowed = {"clash_api"};
  MemberTable experimental;
  if (auto refusal = checkAllowedKeys(bytes, "experimental", allowed, experimental)) {
    return refusal;
  }
  const auto clashApi = experimental.find("clash_api");
  if (clashApi == experimental.end()) return std::nullopt;
  MemberTable settings;
  if (auto refusal = checkAllowedKeys(clashApi->second, "experimental.clash_api",
                                      allowedClashAPIKeys, settings)) {
    return refusal;
  }
  const auto controller = settings.find("external_controller");
  if (controller != settings.end() && !listensOnLoopback(controller->second)) {
    return std::string(rejected) +
           "experimental.clash_api.external_controller must be a loopback address with a port";
  }
  return std::nullopt;
}

ConfigRefusal checkInbounds(std::string_view bytes) {
  std::vector<MemberTable> inbounds;
  if (auto refusal = checkedList(bytes, "inbounds", inbounds)) return refusal;
  for (const auto& inbound : inbounds) {
    const std::string type = stringField(inbound, "type");
    // Only tun is admitted, so an inbound with a missing or non-string type, read as "", is
    // refused as well.
    if (type != "tun") return refuse("inbound type " + quotedText(type), " is not allowed");
    if (inbound.contains("platform")) return refuse("inbounds.platform", " is not allowed");
  }
  return std::nullopt;
}

// Names in dns: the denied path names of its servers, and, as in the outbounds, no member
// naming a file path or a plug-in.
std::string dnsNameTest(std::string_view name) {
  std::string answer = dnsPathKey(name);
  if (answer.empty()) answer = rejectedOutboundKey(name);
  return answer;
}

// Applies an allow list to the server types, so a server without a type is refused, and then scans
// the names in the whole section, not just those of the servers.
ConfigRefusal checkDNS(std::string_view bytes) {
  MemberTable dns;
  if (auto refusal = checkedObject(bytes, "dns", dns)) return refusal;
  const auto servers = dns.find("servers");
  if (servers != dns.end()) {
    std::vector<MemberTable> elements;
    if (auto refusal = checkedList(servers->second, "dns.servers", elements)) return refusal;
    for (const auto& server : elements) {
      const std::string type = stringField(server, "type");
      if (!allowedDNSServerTypes.contains(type)) {
        return refuse("dns server type " + quotedText(type), " is not allowed");
      }
    }
  }
  return scanKeys(bytes, "dns", dnsNameTest);
}

namespace singbox = common::singbox;

// Objects below the top that the members check walks into before it refuses the nesting; the
// engine's own objects lie far less deep.
constexpr int maxMemberDepth = 32;

// Shows the kind of a value without parsing it: "{" for an object, "[" for a list. Blank input
// gives an empty view, which matches neither.
std::string_view firstByte(std::string_view bytes) {
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos ? std::string_view() : bytes.substr(start, 1);
}

// The values of an object whose member names are data (HTTP headers, a map of addresses): no
// shape rules for the names. False when the value is no object.
bool mapValues(std::string_view bytes, std::vector<std::string_view>& values) {
  JsonReader reader(bytes);
  JsonReader::Token token;
  if (!reader.next(token) || token.kind != JsonReader::Kind::beginObject) return false;
  for (;;) {
    if (!reader.next(token)) return false;
    if (token.kind == JsonReader::Kind::endObject) break;
    std::string_view raw;
    // A name must be followed by a value, so an empty raw value here is malformed input and not an
    // end mark as in a list.
    if (!reader.rawValue(raw) || raw.empty()) return false;
    values.push_back(raw);
  }
  return reader.next(token) && token.kind == JsonReader::Kind::end;
}

// How a refused type is named: as the section rules name it for the engine's lists, else by
// its path and the member that picks it.
std::string typeSubject(const singbox::Family& family, std::string_view path,
                        std::string_view type) {
  std::string subject;
  if (family.name == "outbounds") {
    subject = "outbound type";
  } else if (family.name == "inbounds") {
    subject = "inbound type";
  } else if (family.name == "dns_servers") {
    subject = "dns server type";
  } else {
    subject.append(path).append(" ").append(family.dispatch);
  }
  return subject + " " + quotedText(type);
}

// Every object reached from the top admits only the members the engine defines for it (by
// section and by type), less those it refuses at start and those that name a file, a program,
// a socket or a network namespace; the value of each member is walked by its kind. A value of
// another kind than the member's is left alone: the engine refuses it before it reads it.
class MemberCheck {
 public:
  // Looks each member up in the shapes in order, and the first shape that defines the name decides
  // its kind. A typed object may pass two shapes, its own and that of its action, so a member
  // needs to be known to only one of them.
  ConfigRefusal object(const MemberTable& members, std::string_view path,
                       std::initializer_list<const singbox::Shape*> shapes, int depth) {
    for (const auto& [name, raw] : members) {
      const singbox::Member* found = nullptr;
      for (const auto* shape : shapes) {
        if (found == nullptr) found = singbox::memberFor(*shape, name);
      }
      // Three separate grounds for refusal: no shape knows the name, the tables mark the member as
      // removed, or its value names something outside the config.
      if (found == nullptr || found->removed != singbox::kNoRemoval || namesOutside(*found)) {
        return refuse(member(path, name), " is not allowed");
      }
      if (auto refusal = value(raw, found->kind, member(path, name), depth)) return refusal;
    }
    return std::nullopt;
  }

 private:
  // A member whose path use is a URL is let through; any other use but none counts as outside.
  static bool namesOutside(const singbox::Member& found) {
    return found.path != singbox::PathUse::none && found.path != singbox::PathUse::url;
  }

  // Whether a value of the kind may hold an object with members of its own.
  static bool holdsObjects(const singbox::Kind& kind) {
    switch (kind.scalar) {
      case singbox::Scalar::object:
      case singbox::Scalar::typed:
      case singbox::Scalar::stringOrObject:
      case singbox::Scalar::boolOrObject:
      case singbox::Scalar::portOrObject:
      case singbox::Scalar::stringOrTyped:
        return true;
      default:
        return false;
    }
  }

  // Finds the objects inside a value according to the form of its kind: a single value, a list or
  // a map. Lists and maps add nothing to depth; only entering an object does.
  ConfigRefusal value(std::string_view raw, const singbox::Kind& kind, const std::string& path,
                      int depth) {
    // Tested before the list is split, so a long list of plain strings is not parsed again here.
    if (!holdsObjects(kind)) return std::nullopt;  // such as the Russian list's 25,000 ranges
    const std::string_view first = firstByte(raw);
    std::vector<std::string_view> elements;
    switch (kind.form) {
      case singbox::Form::one:
        return one(raw, kind, path, depth);
      case singbox::Form::listable:
      case singbox::Form::array:
        // One value stands for a list of one where the engine takes either.
        if (first != "[") {
          return kind.form == singbox::Form::listable ? one(raw, kind, path, depth) : std::nullopt;
        }
        if (!rawElements(raw, elements)) return refuse(path, " is malformed");
        for (const auto element : elements) {
          if (auto refusal = one(element, kind, path, depth)) return refusal;
        }
        return std::nullopt;
      case singbox::Form::map: {
        if (first != "{") return std::nullopt;
        if (!mapValues(raw, elements)) return refuse(path, " is malformed");
        // The inner kind is the same kind with its form replaced by the form of the map's values,
        // so a map of lists is handled by a second round through the switch.
        singbox::Kind inner = kind;
        inner.form = kind.inner;
        for (const auto element : elements) {
          if (auto refusal = value(element, inner, path, depth)) return refusal;
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Enters a value only when it is an object; a string or number in its place has no members to
  // check.
  ConfigRefusal one(std::string_view raw, const singbox::Kind& kind, const std::string& path,
                    int depth) {
    if (firstByte(raw) != "{") return std::nullopt;
    // ref is an index into families for the typed kinds and into shapes for the others, so this
    // choice must agree with holdsObjects.
    if (kind.scalar == singbox::Scalar::typed || kind.scalar == singbox::Scalar::stringOrTyped) {
      return typed(raw, path, singbox::tables().families[kind.ref], depth + 1);
    }
    return shaped(raw, path, singbox::tables().shapes[kind.ref], depth + 1);
  }

  ConfigRefusal shaped(std::string_view raw, const std::string& path, const singbox::Shape& shape,
                       int depth) {
    // The top is at depth 0 and each object entered adds one, so an object at depth 32 is still
    // read and one at 33 is refused.
    if (depth > maxMemberDepth) return refuse(path, " is nested too deep");
    MemberTable members;
    if (auto refusal = checkedObject(raw, path, members)) return refusal;
    return object(members, path, {&shape}, depth);
  }

  // The variant the dispatch member names (or the family's default); nothing when none does.
  static const singbox::Shape* variant(const MemberTable& members, const singbox::Family& family,
                                       std::string& type) {
    // type keeps the text as found, even when the family's default is used, so a refusal quotes
    // what the config said.
    type = stringField(members, family.dispatch);
    const std::string_view picked = type.empty() ? family.omitted : std::string_view(type);
    const singbox::Variant* found = singbox::variantFor(family, picked);
    if (found == nullptr || found->shape == singbox::kNoShape) return nullptr;
    return &singbox::tables().shapes[found->shape];
  }

  // Checks an object whose members depend on its type. In a family with actions, a second dispatch
  // member of the same object picks the action, and the members of both shapes are then admitted
  // together.
  ConfigRefusal typed(std::string_view raw, const std::string& path, const singbox::Family& family,
                      int depth) {
    if (depth > maxMemberDepth) return refuse(path, " is nested too deep");
    MemberTable members;
    if (auto refusal = checkedObject(raw, path, members)) return refusal;
    std::string type;
    const singbox::Shape* shape = variant(members, family, type);
    if (shape == nullptr) return refuse(typeSubject(family, path, type), " is not allowed");
    if (family.actions == singbox::kNoFamily) return object(members, path, {shape}, depth);
    const singbox::Family& actions = singbox::tables().families[family.actions];
    // Overwrites type with the action's name, so the refusal below quotes the action and not the
    // type found before.
    const singbox::Shape* action = variant(members, actions, type);
    if (action == nullptr) return refuse(typeSubject(actions, path, type), " is not allowed");
    return object(members, path, {shape, action}, depth);
  }
};

}  // namespace

// Splits one object into its members, leaving their values as raw text for later checks. The table
// is emptied first, but after a refusal it may hold the members read so far, so use it only on
// success.
ConfigRefusal checkedObject(std::string_view bytes, std::string_view path, MemberTable& members) {
  members.clear();
  const std::string notObject = refuse(path.empty() ? "config" : path, " is not an object");
  JsonReader reader(bytes);
  JsonReader::Token token;
  if (!reader.next(token) || token.kind != JsonReader::Kind::beginObject) return notObject;
  for (;;) {
    if (!reader.next(token)) return notObject;
    if (token.kind == JsonReader::Kind::endObject) break;
    const std::string name = std::move(token.text);
    if (!isLowercaseKey(name)) return refuse(member(path, name), " is not a lowercase key");
    // With two members of one name, a check of one value would say nothing about the other.
    if (members.contains(name)) return refuse(member(path, name), " is duplicated");
    std::string_view raw;
    if (!reader.rawValue(raw) || raw.empty()) return notObject;
    members.emplace(name, raw);
  }
  // Anything after the closing brace makes the whole text invalid.
  if (!reader.next(token) || token.kind != JsonReader::Kind::end) return notObject;
  return std::nullopt;
}

// Parses each element as an object, so a list of strings is refused. A null list gives no
// elements, and refusals name the list without the position of the element.
ConfigRefusal checkedList(std::string_view bytes, std::string_view path,
                          std::vector<MemberTable>& elements) {
  elements.clear();
  std::vector<std::string_view> raw;
  if (!rawElements(bytes, raw)) return refuse(path, " is not a list of objects");
  for (const auto element : raw) {
    MemberTable object;
    if (auto refusal = checkedObject(element, path, object)) return refusal;
    elements.push_back(std::move(object));
  }
  return std::nullopt;
}

// A missing member, null and a value that is no string all give "", so callers cannot tell them
// apart.
std::string stringField(const MemberTable& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return {};
  return stringValue(found->second).value_or(std::string());
}

// Fills members as it checks, so a caller can go on with the table without parsing the section
// again.
ConfigRefusal checkAllowedKeys(std::string_view bytes, std::string_view path,
                               const std::set<std::string_view, std::less<>>& allowed,
                               MemberTable& members) {
  if (auto refusal = checkedObject(bytes, path, members)) return refusal;
  for (const auto& entry : members) {
    if (!allowed.contains(entry.first)) return refuse(member(path, entry.first), " is not allowed");
  }
  return std::nullopt;
}

// Applies the key rules of checkedObject at every level. A list costs a level too: the rules list
// is at depth 0, a rule in it at 1, that rule's own list at 2 and the rules inside at 3, so each
// nested rule uses two of the 16 levels.
ConfigRefusal checkNestedKeys(std::string_view bytes, std::string_view path, int depth) {
  if (depth > maxNestedDepth) return refuse(path, " is nested too deep");
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  const char first = start == std::string_view::npos ? '\0' : bytes[start];
  if (first == '{') {
    MemberTable members;
    if (auto refusal = checkedObject(bytes, path, members)) return refusal;
    for (const auto& [name, value] : members) {
      if (auto refusal = checkNestedKeys(value, member(path, name), depth + 1)) return refusal;
    }
  } else if (first == '[') {
    std::vector<std::string_view> elements;
    if (!rawElements(bytes, elements)) return refuse(path, " is malformed");
    for (const auto element : elements) {
      // Elements keep the path of their list, so a refusal reads "route.rules.name" with no index.
      if (auto refusal = checkNestedKeys(element, path, depth + 1)) return refusal;
    }
  }
  return std::nullopt;
}

// Walks the tokens in one pass without recursion and gives each member name to test, which answers
// with the name to report or with "" to accept it. Unlike checkNestedKeys it accepts capitals,
// which header names may contain.
ConfigRefusal scanKeys(std::string_view bytes, std::string_view path, const NameTest& test) {
  // One name set per open container; lists keep an empty one.
  std::vector<std::set<std::string, std::less<>>> open;
  JsonReader reader(bytes);
  JsonReader::Token token;
  for (;;) {
    if (!reader.next(token)) return refuse(path, " is malformed");
    switch (token.kind) {
      case JsonReader::Kind::end:
        return std::nullopt;
      case JsonReader::Kind::beginObject:
      case JsonReader::Kind::beginArray:
        open.emplace_back();
        break;
      case JsonReader::Kind::endObject:
      case JsonReader::Kind::endArray:
        open.pop_back();
        break;
      case JsonReader::Kind::name: {
        std::string lower = lowerCase(token.text);
        // Duplicates are compared in lowercase within one object, so "Host" and "host" collide,
        // while the same name in two sibling objects does not. The reported name is cut to keep
        // the refusal short.
        if (open.back().contains(lower)) {
          return refuse(member(path, cutRunes(lower, 64)), " is duplicated");
        }
        open.back().insert(std::move(lower));
        // The test gets the name as written and does its own lowering.
        const std::string answer = test(token.text);
        if (!answer.empty()) return refuse(member(path, answer), " is not allowed");
        break;
      }
      default:
        break;
    }
  }
}

// Text that is not a JSON string is refused before the address is looked at.
bool listensOnLoopback(std::string_view bytes) {
  const auto address = stringValue(bytes);
  return address && isLoopbackHostPort(*address);
}

std::string rejectedOutboundKey(std::string_view name) {
  std::string lower = lowerCase(name);
  // netns is opened by the engine as a path (or as a name under /var/run/netns) and joined.
  if (endsWith(lower, "_path") || lower == "plugin" || lower == "plugin_opts" || lower == "netns") {
    return lower;
  }
  return {};
}

// Returns the denied name in lowercase, or "" when the name is not on the list, as scanKeys
// expects of a test.
std::string dnsPathKey(std::string_view name) {
  const std::string lower = lowerCase(name);
  const auto found = deniedDNSPathKeys.find(lower);
  return found == deniedDNSPathKeys.end() ? std::string() : std::string(*found);
}

// Runs the checks in a fixed order and stops at the first refusal. A section that is absent is
// skipped, so an empty object passes the section rules.
ConfigRefusal checkConfig(std::string_view bytes) {
  MemberTable top;
  if (auto refusal = checkedObject(bytes, "", top)) return refusal;
  for (const auto name : deniedTopLevelKeys) {
    if (top.contains(name)) return refuse(name, " is not allowed");
  }
  // Gives a pointer into top, or null when the section is absent; it is valid as long as top is
  // not changed.
  const auto section = [&](std::string_view name) -> const std::string_view* {
    const auto found = top.find(name);
    return found == top.end() ? nullptr : &found->second;
  };
  if (const auto* outbounds = section("outbounds")) {
    if (auto refusal = checkOutbounds(*outbounds)) return refusal;
  }
  if (const auto* route = section("route")) {
    if (auto refusal = checkRoute(*route)) return refusal;
  }
  if (const auto* log = section("log")) {
    MemberTable members;
    if (auto refusal = checkAllowedKeys(*log, "log", allowedLogKeys, members)) return refusal;
  }
  if (const auto* experimental = section("experimental")) {
    if (auto refusal = checkExperimental(*experimental)) return refusal;
  }
  if (const auto* inbounds = section("inbounds")) {
    if (auto refusal = checkInbounds(*inbounds)) return refusal;
  }
  if (const auto* dns = section("dns")) {
    if (auto refusal = checkDNS(*dns)) return refusal;
  }
  // Covers what the section rules leave open, such as unknown top-level keys and members of nested
  // objects. It reuses the table already split above and starts at depth 0.
  return MemberCheck().object(top, "", {&singbox::topShape()}, 0);
}

}  // namespace qox::helper
