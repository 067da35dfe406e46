#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// What sing-box accepts in its JSON configuration: for every object, by section and by `type`,
// the members it defines, the JSON kind of each, and which members name a file, a program, a
// socket or a network namespace. The tables are generated (tools/singbox-options) from the
// member lists read out of sing-box's public source; they hold what every supported version
// accepts (see `versions`), so a configuration written against them starts on each of them.
namespace qox::common::singbox {

// How a member's value is written: one value, one value or a list of them, a list, or an
// object whose member names are free (a map) and whose values are of `inner`.
enum class Form : std::uint8_t { one, listable, array, map };

enum class Scalar : std::uint8_t {
  string,
  boolean,
  integer,
  port,  // an integer from 0 to 65535
  number,
  duration,           // a duration text such as "30s" or "1h30m"
  durationOrSeconds,  // a duration text, or an integer of seconds
  fwmark,             // an integer, or a text of one ("0x2023")
  byteSize,           // an integer, or a text with a unit ("64MB")
  bandwidth,          // an integer, or a text with a unit ("100 Mbps")
  networkList,        // "tcp" or "udp", or a list of them
  dnsQueryType,       // an integer, or a type name
  rcode,              // an integer, or a name ("NOERROR")
  ipAddress,
  cidrPrefix,
  cidrPrefixOrIp,
  ipPort,
  stringEnum,      // one of the texts of enums[ref]
  object,          // an object of shapes[ref]
  typed,           // an object whose variant families[ref] picks by its dispatch member
  stringOrObject,  // a text, or an object of shapes[ref]
  boolOrObject,    // a boolean, or an object of shapes[ref]
  portOrObject,    // a port, or an object of shapes[ref]
  stringOrTyped,   // a text, or a typed object of families[ref]
};

// What a member's text names outside the configuration.
enum class PathUse : std::uint8_t {
  none,
  file,        // a file or folder read or written
  program,     // a program run
  fileMap,     // a map handed to another program, whose values may name files
  netns,       // a network namespace, by name or path
  unixSocket,  // a socket path connected to
  url,         // an HTTP path: names nothing on this machine
};

struct Kind {
  Form form = Form::one;
  Form inner = Form::one;  // the form of a map's values
  Scalar scalar = Scalar::string;
  std::uint16_t ref = 0;
};

inline constexpr std::int16_t kNoRemoval = -1;

struct Member {
  std::string_view name;
  Kind kind;
  PathUse path = PathUse::none;
  // Decoded, but every supported version refuses it when it starts: removals[removed].
  std::int16_t removed = kNoRemoval;
};

struct Shape {
  std::string_view name;    // the object's name in the source, or family.type for a variant
  std::uint16_t first = 0;  // its members: members[first, first + count), in byte order
  std::uint16_t count = 0;
  bool lenient = false;  // unknown members are ignored, not refused
};

inline constexpr std::uint16_t kNoShape = 0xFFFF;

struct Variant {
  std::string_view type;
  std::uint16_t shape = kNoShape;  // kNoShape for a removed type
  std::int16_t removed = kNoRemoval;
};

inline constexpr std::uint16_t kNoFamily = 0xFFFF;

struct Family {
  std::string_view name;      // "outbounds", "transports", "route_rules", ...
  std::string_view dispatch;  // the member that picks the variant: "type", "action", "provider"
  std::string_view omitted;   // the variant of an object without it; "" when it is required
  std::uint16_t first = 0;    // its variants: variants[first, first + count), in byte order
  std::uint16_t count = 0;
  // Rules: the family of the actions whose members join the rule's own.
  std::uint16_t actions = kNoFamily;
};

struct EnumValues {
  std::uint16_t first = 0;  // enumTexts[first, first + count)
  std::uint16_t count = 0;
};

struct Tables {
  std::string_view versions;  // the versions whose common ground the tables hold
  std::uint16_t top = 0;      // the shape of the whole configuration
  std::span<const Member> members;
  std::span<const Shape> shapes;
  std::span<const Variant> variants;
  std::span<const Family> families;
  std::span<const std::string_view> enumTexts;
  std::span<const EnumValues> enums;
  std::span<const std::string_view> removals;
};

const Tables& tables();

const Shape& topShape();
std::span<const Member> membersOf(const Shape& shape);
std::span<const Variant> variantsOf(const Family& family);
std::span<const std::string_view> enumValues(std::uint16_t ref);
const Shape* shapeNamed(std::string_view name);
const Family* familyNamed(std::string_view name);

// The member of that exact name.
const Member* exactMember(const Shape& shape, std::string_view name);
// The member the engine's JSON reader takes for the name: the exact one, else the first whose
// name matches ignoring letter case (see foldedName).
const Member* memberFor(const Shape& shape, std::string_view name);
// The variant of that type; nothing for an unknown type.
const Variant* variantFor(const Family& family, std::string_view type);

// Whether two member names are equal as the engine's JSON reader compares them after no exact
// match: letter case ignored, with the Kelvin sign as k and the long s as s.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qox::common::singbox
