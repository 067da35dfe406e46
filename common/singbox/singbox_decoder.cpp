/*
 * Checks a JSON configuration against tables of shapes, families and kinds, and returns the first
 * problem found, or nothing. It builds no decoded result. The walk is recursive: an object looks
 * up each member's kind, the value is checked by its form, and nested objects lead back to the
 * member check. Typed objects first use a dispatch member to choose their shape. The context and
 * location strings grow along the way, so an error can name the exact place.
 */
#include "common/singbox/singbox_decoder.h"

#include <vector>

#include "common/singbox/singbox_values.h"

namespace qox::common::singbox {

namespace {

using Json = nlohmann::ordered_json;
using What = DecodeError::What;

// Top-level members have an empty context and get no leading dot: "log" stays "log", while "tag"
// in "outbounds[1]" becomes "outbounds[1].tag".
std::string within(const std::string& context, std::string_view member) {
  if (context.empty()) return std::string(member);
  std::string out = context;
  out.append(".").append(member);
  return out;
}

std::string atIndex(const std::string& location, std::size_t index) {
  return location + "[" + std::to_string(index) + "]";
}

// A problem with a member of the object at context; the text names where it lies.
DecodeError error(What what, const std::string& context, std::string_view member,
                  const std::string& where, const std::string& text) {
  DecodeError out;
  out.what = what;
  out.context = context;
  out.member = member;
  out.text = where.empty() ? text : where + ": " + text;
  return out;
}

std::string_view noun(std::string_view family) {
  static constexpr std::pair<std::string_view, std::string_view> nouns[] = {
      {"inbounds", "inbound"},
      {"outbounds", "outbound"},
      {"endpoints", "endpoint"},
      {"services", "service"},
      {"dns_servers", "DNS server"},
      {"transports", "transport"},
      {"rule_set", "rule-set"},
      {"route_rules", "rule"},
      {"route_rules_actions", "rule action"},
      {"dns_rules", "DNS rule"},
      {"dns_rules_actions", "DNS rule action"},
      {"headless_rules", "rule"},
      {"hysteria2_masquerade", "masquerade"},
      {"acme_dns01_challenge", "ACME DNS01 provider"},
  };
  for (const auto& [name, text] : nouns) {
    if (name == family) return text;
  }
  // A family without an entry is named by its own table name, so messages still have a noun.
  return family;
}

std::string removalText(std::int16_t removed) {
  // removed is used as an index, so callers first make sure it is not kNoRemoval.
  return std::string(tables().removals[static_cast<std::size_t>(removed)]);
}

// The member that names the variant, matched as the decoder matches names; null when absent.
const Json* dispatchMember(const Json& object, std::string_view dispatch, std::string& written) {
  // written ends up as the spelling found in the document, so errors point at the real member; if
  // there is none, it keeps the dispatch name. An exact match wins over one that differs in case,
  // wherever the two stand.
  written = dispatch;
  const auto exact = object.find(written);
  if (exact != object.end()) return &*exact;
  for (const auto& [name, value] : object.items()) {
    if (sameNameIgnoringCase(name, dispatch)) {
      written = name;
      return &value;
    }
  }
  return nullptr;
}

// Where a value lies: the object that holds its member, the member, and the path of the value
// itself (with list indexes and map keys) for the texts.
struct Place {
  // This is a reference, so the string it names must outlive the Place. The Places built here are
  // passed down and used within the call.
  const std::string& context;
  std::string_view member;
  std::string location;
};

// Holds no state; everything travels in the arguments. The calls form a cycle: object to value,
// value to one or elements, and from there through shaped or typed back to object.
class Decoder {
 public:
  std::optional<DecodeError> object(const Json& value, std::span<const Shape* const> shapes,
                                    bool lenient, const std::string& context) {
    // Members are checked in document order, which decides the problem reported when there are
    // several. If two shapes know a name, the first shape in the list supplies its kind.
    for (const auto& [name, entry] : value.items()) {
      const Member* found = nullptr;
      for (const Shape* shape : shapes) {
        if (found == nullptr) found = memberFor(*shape, name);
      }
      if (found == nullptr) {
        // A lenient shape skips unknown members entirely; their contents are not examined.
        if (lenient) continue;
        return error(What::unknownMember, context, name, context,
                     "json: unknown field " + Json(name).dump());
      }
      // This precedes the value check, so a removed member is refused even when its value is null
      // or of the wrong kind.
      if (found->removed != kNoRemoval) {
        return error(What::removed, context, name, within(context, name),
                     removalText(found->removed));
      }
      if (auto problem = this->value(entry, found->kind, {context, name, within(context, name)})) {
        return problem;
      }
    }
    return std::nullopt;
  }

  std::optional<DecodeError> value(const Json& value, const Kind& kind, const Place& place) {
    // Null passes for members and map entries, whatever their kind. List elements do not come
    // through here: elements calls one directly, so a null element meets the check for its kind.
    if (value.is_null()) return std::nullopt;
    switch (kind.form) {
      case Form::one:
        return one(value, kind, place);
      case Form::listable:
        // A network list reads a list of its own; every other listable takes one or a list.
        if (!value.is_array() || kind.scalar == Scalar::networkList) return one(value, kind, place);
        return elements(value, kind, place);
      case Form::array:
        if (!value.is_array()) return wrongKind(value, place, "array");
        return elements(value, kind, place);
      case Form::map: {
        if (!value.is_object()) return wrongKind(value, place, "map");
        // Entries keep the scalar and ref of the map's kind and take the inner form. Their errors
        // keep the context and member of the map itself, and only the location gains the key.
        Kind inner = kind;
        inner.form = kind.inner;
        for (const auto& [key, entry] : value.items()) {
          if (auto problem = this->value(
                  entry, inner, {place.context, place.member, place.location + "." + key})) {
            return problem;
          }
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // The value must already be known to be an object, since its members are looked up right away.
  std::optional<DecodeError> typed(const Json& value, const Family& family,
                                   const std::string& context) {
    const Variant* variant = nullptr;
    if (auto problem = pick(value, family, context, variant)) return problem;
    std::vector<const Shape*> shapes = {&tables().shapes[variant->shape]};
    bool lenient = shapes.front()->lenient;
    // Such a family dispatches twice on the same object, once for its own variant and once for the
    // action. Members of either shape are then accepted, and one lenient shape makes the whole
    // object lenient.
    if (family.actions != kNoFamily) {
      const Variant* action = nullptr;
      if (auto problem = pick(value, tables().families[family.actions], context, action)) {
        return problem;
      }
      shapes.push_back(&tables().shapes[action->shape]);
      lenient = lenient || shapes.back()->lenient;
    }
    return object(value, shapes, lenient, context);
  }

 private:
  // The variant the object's dispatch member names, or its family's default when it has none.
  static std::optional<DecodeError> pick(const Json& value, const Family& family,
                                         const std::string& context, const Variant*& variant) {
    std::string written;
    const Json* dispatch = dispatchMember(value, family.dispatch, written);
    std::string type;
    if (dispatch != nullptr && !dispatch->is_null()) {
      if (!dispatch->is_string()) {
        return wrongKind(*dispatch, {context, written, within(context, written)}, "string");
      }
      type = dispatch->get<std::string>();
    }
    // A missing member, a null and an empty string all select the family's default. The type can
    // still be empty afterwards if the default is, which gives the "missing" text below.
    if (type.empty()) type = family.omitted;
    variant = variantFor(family, type);
    // A variant that is known but removed falls through and is reported with its removal text
    // instead of as an unknown type.
    if (variant != nullptr && variant->removed == kNoRemoval) return std::nullopt;
    const std::string what(noun(family.name));
    DecodeError out =
        variant != nullptr
            ? error(What::removed, context, written, context, removalText(variant->removed))
            : error(What::unknownType, context, written, context,
                    type.empty() ? "missing " + what + " type"
                                 : "unknown " + what + " type: " + type);
    out.family = family.name;
    out.type = type;
    return out;
  }

  std::optional<DecodeError> one(const Json& value, const Kind& kind, const Place& place) {
    // Kinds with a short form accept the plain value first and treat an object as the full form.
    // When neither fits, the error names the plain type. Nested objects get the value's location
    // as their new context, so their members are reported below it.
    switch (kind.scalar) {
      case Scalar::object:
        if (!value.is_object()) return wrongKind(value, place, "object");
        return shaped(value, kind.ref, place.location);
      case Scalar::typed:
        if (!value.is_object()) return wrongKind(value, place, "object");
        return typed(value, tables().families[kind.ref], place.location);
      case Scalar::stringOrObject:
        if (value.is_string()) return std::nullopt;
        if (!value.is_object()) return wrongKind(value, place, "string");
        return shaped(value, kind.ref, place.location);
      case Scalar::boolOrObject:
        if (value.is_boolean()) return std::nullopt;
        if (!value.is_object()) return wrongKind(value, place, "bool");
        return shaped(value, kind.ref, place.location);
      case Scalar::portOrObject:
        // Anything but an object is judged as a port, so the port rules supply the error text.
        if (!value.is_object()) return scalar(value, Scalar::port, 0, place);
        return shaped(value, kind.ref, place.location);
      case Scalar::stringOrTyped:
        if (value.is_string()) return std::nullopt;
        if (!value.is_object()) return wrongKind(value, place, "string");
        return typed(value, tables().families[kind.ref], place.location);
      default:
        return scalar(value, kind.scalar, kind.ref, place);
    }
  }

  std::optional<DecodeError> elements(const Json& value, const Kind& kind, const Place& place) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Context and member stay those of the list; only the location tells elements apart, as in
      // "inbounds[0]" and "inbounds[1]".
      const Place element{place.context, place.member, atIndex(place.location, i)};
      // A network list may itself be a list, so an inner list is stopped here before the scalar
      // check sees it.
      if (kind.scalar == Scalar::networkList && value[i].is_array()) {
        return wrongKind(value[i], element, "string");
      }
      if (auto problem = one(value[i], kind, element)) return problem;
    }
    return std::nullopt;
  }

  std::optional<DecodeError> shaped(const Json& value, std::uint16_t ref,
                                    const std::string& location) {
    const Shape* shape = &tables().shapes[ref];
    // Wraps the single shape as a span of one, so plain and typed objects share the same member
    // check.
    return object(value, std::span<const Shape* const>(&shape, 1), shape->lenient, location);
  }

  static std::optional<DecodeError> scalar(const Json& value, Scalar scalar, std::uint16_t ref,
                                           const Place& place) {
    auto problem = scalarProblem(scalar, ref, value);
    // scalarProblem supplies only the wording; the place is added here.
    if (!problem) return std::nullopt;
    return error(What::wrongKind, place.context, place.member, place.location, *problem);
  }

  static DecodeError wrongKind(const Json& value, const Place& place, std::string_view into) {
    return error(What::wrongKind, place.context, place.member, place.location,
                 cannotUnmarshal(value, into));
  }
};

}  // namespace

std::optional<DecodeError> decodeConfig(const Json& config) {
  if (!config.is_object()) {
    // With no location to name, the text stands alone, without a "place: " prefix.
    return error(What::wrongKind, "", "", "", cannotUnmarshal(config, "option.Options"));
  }
  const Shape* top = &topShape();
  return Decoder().object(config, std::span<const Shape* const>(&top, 1), top->lenient, "");
}

std::optional<DecodeError> decodeValue(const Json& value, const Kind& kind, std::string_view member,
                                       const std::string& context) {
  // Checks one value as if it were the given member of the object at context. As for members in a
  // full walk, null is accepted.
  return Decoder().value(value, kind, {context, member, within(context, member)});
}

std::optional<DecodeError> decodeTyped(const Json& value, const Family& family,
                                       const std::string& context) {
  if (!value.is_object()) {
    // The value as a whole is at fault, so the member is left empty and context serves as the
    // location too.
    return error(What::wrongKind, context, "", context, cannotUnmarshal(value, noun(family.name)));
  }
  return Decoder().typed(value, family, context);
}

}  // namespace qox::common::singbox
