/*
 * Decides whether a subscription's sing-box profile can be used, and returns cleaned outbounds and
 * a rebuilt route, or throws ProfileRejected at the first problem. One Validation object serves
 * one run. It first indexes and cleans the outbounds, then proves that every group leads only to
 * proxies, then splits the backup servers off the automatic group, and checks the route last. The
 * tag index and the set of proven groups are shared by these steps, so their order matters.
 * Whatever changes a group has to change both its JSON and its index entry.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/singbox/singbox_decoder.h"
#include "core/catalog/json_access.h"
#include "core/profile/profile_builder.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string_view>;

// Each type here needs an entry in kOutboundKeys, because _acceptOutbounds looks its key list up
// with at(), which throws a plain library exception for a missing one.
const std::set<std::string_view> kOutboundTypes = {"selector",  "urltest", "direct", "block",
                                                   "vless",     "vmess",   "trojan", "shadowsocks",
                                                   "hysteria2", "tuic"};
const std::set<std::string_view> kProxyTypes = {"vless",       "vmess",     "trojan",
                                                "shadowsocks", "hysteria2", "tuic"};
const std::set<std::string_view> kGroupTypes = {"selector", "urltest"};
// Shadowsocks is absent because it is judged by its cipher instead of by a tls block.
const std::set<std::string_view> kTlsTypes = {"vless", "vmess", "trojan", "hysteria2", "tuic"};
// The app adds outbounds under these tags itself, so a profile that used one would end up with two
// outbounds of the same tag.
const std::set<std::string_view> kReservedTags = {kDirectTag, kFallbackTag, kCatalogTag};
// A rule with a key outside this list is rejected, whereas an outbound merely loses such a key.
// Dropping an unknown condition from a rule would make it match more traffic than the profile
// meant.
const std::set<std::string_view> kRuleKeys = {"action",        "outbound",       "domain",
                                              "domain_suffix", "domain_keyword", "ip_cidr",
                                              "network",       "port",           "port_range"};
const std::set<std::string_view> kShadowsocksMethods = {"aes-128-gcm",
                                                        "aes-192-gcm",
                                                        "aes-256-gcm",
                                                        "chacha20-ietf-poly1305",
                                                        "xchacha20-ietf-poly1305",
                                                        "2022-blake3-aes-128-gcm",
                                                        "2022-blake3-aes-256-gcm",
                                                        "2022-blake3-chacha20-poly1305"};
const std::set<std::string_view> kVmessSecurity = {"auto", "aes-128-gcm", "chacha20-poly1305"};

// Keys not listed for a type are left out of the cleaned outbound without an error. The values of
// tls, transport and obfs are cleaned further through kNestedKeys.
const std::map<std::string_view, Keys> kOutboundKeys = {
    {"selector", {"type", "tag", "outbounds", "default"}},
    {"urltest", {"type", "tag", "outbounds", "url", "interval", "tolerance"}},
    {"direct", {"type", "tag"}},
    {"block", {"type", "tag"}},
    {"vless",
     {"type", "tag", "server", "server_port", "uuid", "flow", "packet_encoding", "tls",
      "transport"}},
    {"vmess",
     {"type", "tag", "server", "server_port", "uuid", "alter_id", "security", "tls", "transport"}},
    {"trojan", {"type", "tag", "server", "server_port", "password", "tls", "transport"}},
    {"shadowsocks", {"type", "tag", "server", "server_port", "method", "password"}},
    {"hysteria2", {"type", "tag", "server", "server_port", "password", "obfs", "tls"}},
    {"tuic",
     {"type", "tag", "server", "server_port", "uuid", "password", "congestion_control",
      "udp_relay_mode", "tls"}},
};

// Keys whose value is an object cleaned against its own list, wherever the key is allowed.
const std::map<std::string_view, Keys> kNestedKeys = {
    {"tls", {"enabled", "server_name", "alpn", "utls", "reality"}},
    {"utls", {"enabled", "fingerprint"}},
    {"reality", {"enabled", "public_key", "short_id"}},
    {"transport",
     {"type", "path", "host", "headers", "service_name", "idle_timeout", "ping_timeout", "mode"}},
    {"obfs", {"type", "password"}},
};

std::string inQuotes(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

// A value as a reason shows it: a string as its text, a missing value as null, anything else
// in its JSON form.
std::string plainText(const Json* value) {
  if (value == nullptr || value->is_null()) return "null";
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

using json_access::member;

// The key lists are compared exactly, so other spellings are refused up front: "server_port"
// passes, while "Server", "server-port" and an empty key do not.
bool isLowercaseKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Null counts as primitive and an empty array passes. An object, or an array holding an array or
// object, does not.
bool isPlain(const Json& value) {
  if (value.is_primitive()) return true;
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_primitive(); });
}

bool contains(const Keys& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A member name as the helper's configuration check compares it: A-Z and the three other
// characters that fold onto ASCII letters (U+0130, U+212A, U+017F) in lower case.
std::string foldedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // The walk goes byte by byte, and a multi-byte match skips one byte less than its length because
  // the loop adds the last step. U+212A has three bytes, so i grows by 2 and then by 1. The lead
  // bytes tested never occur inside another UTF-8 character, so other text is copied intact.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const std::string_view rest = name.substr(i);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (rest.starts_with("\xC4\xB0")) {  // U+0130
      out.push_back('i');
      i += 1;
    } else if (rest.starts_with("\xE2\x84\xAA")) {  // U+212A
      out.push_back('k');
      i += 2;
    } else if (rest.starts_with("\xC5\xBF")) {  // U+017F
      out.push_back('s');
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Header names the helper's configuration check refuses inside an outbound.
bool isRefusedName(std::string_view folded) {
  // The name must already be folded: "Key_Path" is caught only as "key_path". A plain "path" is
  // allowed, since the underscore is part of the ending.
  return folded.ends_with("_path") || folded == "plugin" || folded == "plugin_opts";
}

// What the index keeps of an outbound. The members stay empty for types that are not groups.
struct Outbound {
  std::string type;
  std::vector<std::string> members;
};

// One validation: the tag index and the proven set it builds up.
class Validation {
 public:
  // Groups are proven only after all outbounds are indexed, because a group may name one that
  // appears later in the list. The split follows the proof, as it relies on the automatic group's
  // members being proven. The route comes last, so its tags are looked up with the fallback group
  // already indexed.
  AcceptedProfile run(const Json& profile, const std::vector<std::string>& marked) {
    AcceptedProfile accepted;
    accepted.outbounds = _acceptOutbounds(member(profile, "outbounds"));
    for (const auto& tag : _order) {
      if (kGroupTypes.contains(_index.at(tag).type)) {
        _requireProxying(tag, "outbound " + inQuotes(tag), {});
      }
    }
    _splitFallback(accepted.outbounds, marked);
    accepted.route = _acceptRoute(member(profile, "route"));
    return accepted;
  }

 private:
  // Checks run from identity to content: tag, reserved tag, repeated tag, type, group members,
  // encryption, and only then cleaning and decoding. The label carries the tag into every later
  // message. The returned list keeps the profile's order.
  Json _acceptOutbounds(const Json* value) {
    if (value == nullptr || !value->is_array() || value->empty()) {
      throw ProfileRejected("the profile carries no outbounds");
    }
    Json list = Json::array();
    for (const auto& element : *value) {
      if (!element.is_object()) throw ProfileRejected("an outbound is not an object");
      const Json* tagValue = member(element, "tag");
      if (tagValue == nullptr || !tagValue->is_string() ||
          tagValue->get_ref<const std::string&>().empty()) {
        throw ProfileRejected("an outbound has no tag");
      }
      const std::string& tag = tagValue->get_ref<const std::string&>();
      const std::string label = "outbound " + inQuotes(tag);
      if (kReservedTags.contains(tag))
        throw ProfileRejected(label + " uses a tag reserved by the app");
      // Both outbounds of a repeated tag would reach the engine, but only one can be proven.
      if (_index.contains(tag)) {
        throw ProfileRejected(label + " repeats the tag of an earlier outbound");
      }
      const Json* typeValue = member(element, "type");
      if (typeValue == nullptr || !typeValue->is_string()) {
        throw ProfileRejected(label + " has no type");
      }
      const std::string& type = typeValue->get_ref<const std::string&>();
      if (!kOutboundTypes.contains(type)) {
        throw ProfileRejected(label + " has the unsupported type " + inQuotes(type));
      }
      // Member tags are recorded without checking that they exist, since later elements are not
      // indexed yet. _requireProxying does that afterwards.
      _index.emplace(tag, Outbound{type, _groupMembers(tag, type, element)});
      _order.push_back(tag);
      // This has to look at the raw element. Cleaning drops "insecure" and "disable_sni" because
      // they are not in the tls key list, so afterwards there would be nothing left to reject.
      _requireEncrypted(label, type, element);
      list.push_back(_allowed(element, kOutboundKeys.at(type), label));
      _requireEngineReads(label, list.back());
    }
    return list;
  }

  // The cleaned outbound as sing-box decodes it: each member one that its type (a transport's
  // by the transport's own type) defines, each value of the member's kind. What the key lists
  // let through and the engine would refuse fails here, not at the user's first connect.
  static void _requireEngineReads(const std::string& label, const Json& cleaned) {
    using common::singbox::DecodeError;
    static const auto* const family = common::singbox::familyNamed("outbounds");
    const auto error = common::singbox::decodeTyped(cleaned, *family, "");
    if (!error) return;
    const bool inTransport = error->context == "transport";
    switch (error->what) {
      case DecodeError::What::unknownType:
        // The family tells a bad transport type from a bad outbound type, so the message names the
        // right one. plainText also copes with a type that is missing or not a string.
        if (error->family == "transports") {
          const Json* type = member(cleaned.at("transport"), "type");
          throw ProfileRejected(label + " has the unsupported transport type " +
                                inQuotes(plainText(type)));
        }
        throw ProfileRejected(label + " has the unsupported type " + inQuotes(error->type));
      case DecodeError::What::wrongKind:
        throw ProfileRejected(label + " has a malformed " + error->member);
      // The transport key list covers several transports at once, so a key can pass cleaning and
      // still not belong to the chosen type. A ws transport with service_name, for example, is
      // reported as using service_name in a ws transport.
      case DecodeError::What::unknownMember:
      case DecodeError::What::removed:
        if (inTransport) {
          throw ProfileRejected(label + " uses " + error->member + " in a " +
                                cleaned.at("transport").value("type", std::string()) +
                                " transport");
        }
        throw ProfileRejected(label + " uses " + error->member);
    }
  }

  // A group must list at least one member and only strings. Repeated names are kept as they are.
  static std::vector<std::string> _groupMembers(const std::string& tag, const std::string& type,
                                                const Json& outbound) {
    if (!kGroupTypes.contains(type)) return {};
    const Json* list = member(outbound, "outbounds");
    if (list == nullptr || !list->is_array() || list->empty() ||
        !std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_string(); })) {
      throw ProfileRejected("the group " + inQuotes(tag) + " has no outbound list");
    }
    return list->get<std::vector<std::string>>();
  }

  // Works on the raw outbound and fails closed: tls.enabled has to be the boolean true, so a
  // missing block, the number 1 or the text "true" is rejected.
  static void _requireEncrypted(const std::string& label, const std::string& type,
                                const Json& outbound) {
    if (kTlsTypes.contains(type)) {
      const Json* tls = member(outbound, "tls");
      const Json* enabled = tls == nullptr ? nullptr : member(*tls, "enabled");
      if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) {
        throw ProfileRejected(label + " does not encrypt its traffic");
      }
      // Only null and the boolean false count as switched off. Values such as 0 or "false" are of
      // another JSON type, compare unequal to false and are rejected.
      for (const char* key : {"insecure", "disable_sni"}) {
        const Json* value = member(*tls, key);
        if (value != nullptr && !value->is_null() && *value != false) {
          throw ProfileRejected(label + " does not verify its server");
        }
      }
    }
    if (type == "shadowsocks") {
      const Json* method = member(outbound, "method");
      // A missing method is rejected too, and the message then shows the cipher as "null".
      if (method == nullptr || !method->is_string() ||
          !kShadowsocksMethods.contains(method->get_ref<const std::string&>())) {
        throw ProfileRejected(label + " uses the cipher " + inQuotes(plainText(method)));
      }
    }
    if (type == "vmess") {
      const Json* security = member(outbound, "security");
      // Unlike the shadowsocks method, security may be missing or null; only a value that is
      // present has to be in the list.
      if (security != nullptr && !security->is_null() &&
          !(security->is_string() &&
            kVmessSecurity.contains(security->get_ref<const std::string&>()))) {
        throw ProfileRejected(label + " uses the cipher " + inQuotes(plainText(security)));
      }
    }
  }

  // Builds a new object from the listed keys and recurses into nested ones, so tls is cleaned with
  // its own list and the utls inside it with another. The label stays that of the outbound at
  // every depth.
  static Json _allowed(const Json& object, const Keys& keys, const std::string& label) {
    Json cleaned = Json::object();
    for (const auto& [key, value] : object.items()) {
      if (!isLowercaseKey(key)) {
        throw ProfileRejected(label + " has a key that is not lowercase: " + inQuotes(key));
      }
      // The spelling check above comes before this skip, so a badly spelled key is rejected even
      // where an unlisted one would be dropped. The value of a dropped key is not examined at all.
      if (!contains(keys, key)) continue;
      if (const auto nested = kNestedKeys.find(key); nested != kNestedKeys.end()) {
        // Null is not an object, so "transport": null is rejected and not treated as absent.
        if (!value.is_object()) throw ProfileRejected(label + " has a malformed " + key);
        cleaned[key] = _allowed(value, nested->second, label);
      } else if (key == "headers") {
        cleaned[key] = _headers(value, label);
      } else {
        _requirePlain(value, key, label);
        cleaned[key] = value;
      }
    }
    return cleaned;
  }

  // Header names may have any shape, but not one the helper's check would refuse in the built
  // configuration: a name repeated ignoring case, or one ending in "_path" (or a plug-in key).
  static Json _headers(const Json& value, const std::string& label) {
    if (!value.is_object()) throw ProfileRejected(label + " has malformed headers");
    std::set<std::string> seen;
    for (const auto& [name, header] : value.items()) {
      std::string folded = foldedName(name);
      // Names are compared in folded form, so "Host" followed by "host" is a repeat. The message
      // quotes the second one as the profile wrote it.
      if (!seen.insert(folded).second) {
        throw ProfileRejected(label + " repeats the header name " + inQuotes(name));
      }
      if (isRefusedName(folded)) {
        throw ProfileRejected(label +
                              " has a header name the engine does not accept: " + inQuotes(name));
      }
      _requirePlain(header, "headers", label);
    }
    return value;
  }

  static void _requirePlain(const Json& value, const std::string& key, const std::string& label) {
    if (!isPlain(value)) throw ProfileRejected(label + " has a malformed " + key);
  }

  // Walks depth first from a tag and returns only if everything reachable from it is a proxy. A
  // direct or block outbound, an unknown tag or a cycle anywhere below throws. The label says
  // where the tag was named, so the message points at the reference and not just at the outbound.
  void _requireProxying(const std::string& tag, const std::string& label,
                        std::vector<std::string> chain) {
    if (_proven.contains(tag)) return;
    const auto found = _index.find(tag);
    if (found == _index.end()) {
      throw ProfileRejected(label + " is not one of the profile outbounds");
    }
    const Outbound& outbound = found->second;
    if (kProxyTypes.contains(outbound.type)) return;
    if (!kGroupTypes.contains(outbound.type)) {
      throw ProfileRejected(label + " does not proxy traffic (type " + inQuotes(outbound.type) +
                            ")");
    }
    // The chain holds the groups on the current path. If "main" lists "inner" and "inner" lists
    // "main", the third call finds "main" in the chain of those two. The chain is passed by value,
    // so a group reached along two separate branches is not mistaken for a cycle.
    if (std::find(chain.begin(), chain.end(), tag) != chain.end()) {
      throw ProfileRejected(label + " is part of a group cycle");
    }
    chain.push_back(tag);
    for (const auto& next : outbound.members) {
      _requireProxying(next, "the group " + inQuotes(tag) + " member " + inQuotes(next), chain);
    }
    // A group is marked only after all its members have passed. Later references to it return at
    // once, so groups shared by many others are walked just once.
    _proven.insert(tag);
  }

  // An unknown tag gives an empty type, which matches none of the type sets, so callers need no
  // separate check. The view points into the index entry.
  std::string_view typeOf(const std::string& tag) const {
    const auto found = _index.find(tag);
    return found == _index.end() ? std::string_view() : std::string_view(found->second.type);
  }

  // The pointer refers to an element of the list and may no longer be valid once the list has
  // grown.
  static Json* firstTagged(Json& list, std::string_view tag) {
    for (auto& outbound : list) {
      if (outbound.value("tag", std::string()) == tag) return &outbound;
    }
    return nullptr;
  }

  // Moves the backup servers out of the automatic urltest group into a second urltest group. With
  // automatic members hy, vl and tr, where hy is hysteria2 and tr is marked, the backup becomes
  // hy, tr and the automatic group keeps vl. A selector listing the automatic group then offers
  // the fallback group right after it. Nothing happens if the automatic group is missing or is not
  // a urltest.
  void _splitFallback(Json& list, const std::vector<std::string>& marked) {
    const auto autoEntry = _index.find(kAutoTag);
    if (autoEntry == _index.end() || autoEntry->second.type != "urltest") return;
    const std::vector<std::string> autoMembers = autoEntry->second.members;

    std::vector<std::string> backup;
    const auto add = [&backup](const std::string& tag) {
      if (std::find(backup.begin(), backup.end(), tag) == backup.end()) backup.push_back(tag);
    };
    for (const auto& tag : autoMembers) {
      if (typeOf(tag) == "hysteria2") add(tag);
    }
    // A marked tag need not belong to the automatic group, but it must be a proxy. Unknown tags
    // and groups are passed over, so the fallback group holds only proxies and needs no proof of
    // its own.
    for (const auto& tag : marked) {
      if (kProxyTypes.contains(typeOf(tag))) add(tag);
    }
    std::vector<std::string> rest;
    for (const auto& tag : autoMembers) {
      if (std::find(backup.begin(), backup.end(), tag) == backup.end()) rest.push_back(tag);
    }
    // Both groups need at least one member. If either would be empty, the profile stays as it was.
    if (backup.empty() || rest.empty()) return;

    // The lookup finds an element because every indexed tag was also added to the list, and "tag"
    // is an allowed key for all types. The JSON and the index entry are then both set to the
    // shortened member list.
    Json* autoObject = firstTagged(list, kAutoTag);
    (*autoObject)["outbounds"] = rest;
    autoEntry->second.members = rest;

    Json fallback = Json::object();
    fallback["type"] = "urltest";
    fallback["tag"] = kFallbackTag;
    fallback["outbounds"] = backup;
    // Both groups test with the same settings. A setting that is missing or null is left out of
    // the new group as well.
    for (const char* key : {"url", "interval", "tolerance"}) {
      const Json* value = member(*autoObject, key);
      if (value != nullptr && !value->is_null()) fallback[key] = *value;
    }
    // insert needs an iterator, so the element is found again by its address.
    const auto at = std::find_if(list.begin(), list.end(),
                                 [autoObject](const Json& e) { return &e == autoObject; });
    // The insertion may move the list's elements, so autoObject must not be used after this line.
    // The settings were copied before it, and the loop below looks its elements up afresh.
    list.insert(std::next(at), std::move(fallback));
    // The tag cannot be in the index yet, because _acceptOutbounds refuses reserved tags.
    _index.emplace(kFallbackTag, Outbound{"urltest", backup});
    _order.push_back(kFallbackTag);

    // Only selectors are extended. A urltest that lists the automatic group keeps its members, and
    // so does the new fallback group, which is itself in this order list.
    for (const auto& tag : _order) {
      Outbound& group = _index.at(tag);
      if (group.type != "selector" ||
          std::find(group.members.begin(), group.members.end(), kAutoTag) == group.members.end()) {
        continue;
      }
      std::vector<std::string> members;
      for (const auto& next : group.members) {
        members.push_back(next);
        if (next == kAutoTag) members.push_back(kFallbackTag);
      }
      group.members = members;
      (*firstTagged(list, tag))["outbounds"] = std::move(members);
    }
  }

  // The accepted route is built anew from final and rules alone; other keys are dropped once their
  // spelling has been checked. Missing or null rules leave the key out, which build treats as an
  // empty list.
  Json _acceptRoute(const Json* route) {
    if (route == nullptr || !route->is_object())
      throw ProfileRejected("the profile carries no route");
    for (const auto& [key, value] : route->items()) {
      if (!isLowercaseKey(key)) {
        throw ProfileRejected("route has a key that is not lowercase: " + inQuotes(key));
      }
    }
    const Json* final = member(*route, "final");
    if (final == nullptr || !final->is_string()) {
      throw ProfileRejected("the profile has no route.final");
    }
    const std::string& finalTag = final->get_ref<const std::string&>();
    _requireProxying(finalTag, "route.final " + inQuotes(finalTag), {});
    Json accepted = Json::object();
    accepted["final"] = finalTag;
    const Json* rules = member(*route, "rules");
    if (rules == nullptr || rules->is_null()) return accepted;
    if (!rules->is_array()) throw ProfileRejected("route.rules is not a list");
    Json cleaned = Json::array();
    for (const auto& rule : *rules) cleaned.push_back(_acceptRule(rule));
    accepted["rules"] = std::move(cleaned);
    return accepted;
  }

  // A rule may only send traffic to a proxy or a proven group, so one that points at a direct or
  // block outbound rejects the profile. A missing or null action counts as "route".
  Json _acceptRule(const Json& rule) {
    if (!rule.is_object()) throw ProfileRejected("a route rule is not an object");
    const Json* action = member(rule, "action");
    if (action != nullptr && !action->is_null() && *action != "route") {
      throw ProfileRejected("a route rule uses the action " + inQuotes(plainText(action)));
    }
    for (const auto& [key, value] : rule.items()) {
      if (!isLowercaseKey(key)) {
        throw ProfileRejected("a route rule has a key that is not lowercase: " + inQuotes(key));
      }
      if (!kRuleKeys.contains(key)) throw ProfileRejected("a route rule uses " + key);
      _requirePlain(value, key, "a route rule");
    }
    const Json* outbound = member(rule, "outbound");
    if (outbound == nullptr || !outbound->is_string()) {
      throw ProfileRejected("a route rule names no outbound");
    }
    const std::string& tag = outbound->get_ref<const std::string&>();
    _requireProxying(tag, "the route rule outbound " + inQuotes(tag), {});
    // Every value of the kind sing-box reads it as (a port a number, not a text).
    static const auto* const family = common::singbox::familyNamed("route_rules");
    if (const auto error = common::singbox::decodeTyped(rule, *family, "")) {
      throw ProfileRejected("a route rule has a malformed " + error->member);
    }
    // The rule is returned unchanged, since each of its keys and values has been checked and
    // nothing needed dropping.
    return rule;
  }

  // The transparent comparison lets a tag be looked up from other text types without building a
  // string first.
  std::map<std::string, Outbound, std::less<>> _index;
  std::vector<std::string> _order;  // the index's tags in first-appearance order
  // Holds groups only; a proxy is recognised directly by its type.
  std::set<std::string, std::less<>> _proven;
};

}  // namespace

// Each call uses a new Validation, so no index or proof carries over from another manifest.
AcceptedProfile ProfileBuilder::validate(const AppManifest& manifest) {
  return Validation().run(manifest.profile().singbox(), markedFallbackTags(manifest));
}

// Reads the marks leniently: a missing or malformed list gives no tags, entries that are not
// strings are skipped, and repeats are dropped with the first position kept. Whether a tag names a
// usable proxy is decided later, in _splitFallback.
std::vector<std::string> markedFallbackTags(const AppManifest& manifest) {
  std::vector<std::string> tags;
  const Json* marked = member(manifest.profile().singbox(), "qox_fallback");
  if (marked == nullptr || !marked->is_array()) return tags;
  for (const auto& element : *marked) {
    if (!element.is_string()) continue;
    const auto& tag = element.get_ref<const std::string&>();
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

std::vector<std::string> markedFallbackTags(const AppManifest* manifest) {
  return manifest == nullptr ? std::vector<std::string>() : markedFallbackTags(*manifest);
}

}  // namespace qox::core
