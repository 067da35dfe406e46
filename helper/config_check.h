#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The guard in front of the engine: a configuration an ordinary user wrote is run as root only
// after these rules hold. The first rule that fails decides, with one text that begins
// "config rejected: ". Nothing here changes the configuration.
namespace qox::helper {

// A refusal text, or nothing when the rules hold.
using ConfigRefusal = std::optional<std::string>;

// An object's members: name to the member's raw JSON bytes, names in byte order.
using MemberTable = std::map<std::string, std::string_view, std::less<>>;

// A name test of scanKeys: "" when the name is fine, else the name to refuse.
using NameTest = std::function<std::string(std::string_view name)>;

extern const std::vector<std::string_view> deniedTopLevelKeys;
extern const std::set<std::string_view, std::less<>> deniedOutboundTypes;
extern const std::set<std::string_view, std::less<>> allowedLogKeys;
extern const std::set<std::string_view, std::less<>> allowedClashAPIKeys;
extern const std::set<std::string_view, std::less<>> allowedDNSServerTypes;
extern const std::set<std::string_view, std::less<>> deniedDNSPathKeys;
// The route members the app's profile writes; any other one may name a file the engine opens.
extern const std::set<std::string_view, std::less<>> allowedRouteKeys;

// The configuration's bytes (at most 4 MiB, read by the caller) against every rule in order.
ConfigRefusal checkConfig(std::string_view bytes);

// The readers of the rules; path names the value in the refusal texts ("" for the top).

// A strict object: one JSON object and nothing after it, names of 0-9, _ and a-z, no repeats.
ConfigRefusal checkedObject(std::string_view bytes, std::string_view path, MemberTable& members);
// A list (null counts as empty) whose elements are strict objects.
ConfigRefusal checkedList(std::string_view bytes, std::string_view path,
                          std::vector<MemberTable>& elements);
// The member as a string; "" when it is missing, null or not a string.
std::string stringField(const MemberTable& object, std::string_view name);
// A strict object whose member names all lie in allowed.
ConfigRefusal checkAllowedKeys(std::string_view bytes, std::string_view path,
                               const std::set<std::string_view, std::less<>>& allowed,
                               MemberTable& members);
// Every object at every depth strict, nothing deeper than 16 levels below the value.
ConfigRefusal checkNestedKeys(std::string_view bytes, std::string_view path, int depth);
// Every member name at every depth: no repeats ignoring case, and test must pass.
ConfigRefusal scanKeys(std::string_view bytes, std::string_view path, const NameTest& test);
// The control address: a string host:port with a loopback address literal as host.
bool listensOnLoopback(std::string_view bytes);

// The name tests: a name ending in "_path", naming a plug-in or a network namespace; a denied
// DNS path name.
std::string rejectedOutboundKey(std::string_view name);
std::string dnsPathKey(std::string_view name);

}  // namespace qox::helper
