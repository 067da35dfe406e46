/*
 * Answers lookups by name and by index over the arrays that tables() exposes. Shapes, families and
 * enums hold a start and a count, and the functions here turn these into spans or search them.
 * Results point into those arrays and copy nothing.
 */
#include "common/singbox/singbox_options.h"

#include <algorithm>

namespace qox::common::singbox {

namespace {

// A name's character as the engine folds it for matching: A-Z as a-z, the Kelvin sign as k and
// the long s as s; the size of its UTF-8 form in `size`.
char32_t foldedAt(std::string_view text, std::size_t pos, std::size_t& size) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  size = 1;
  if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 'a';
  // A view with fewer bytes left simply fails the test, so a name cut inside the sequence falls
  // through to its raw byte.
  if (text.substr(pos).starts_with("\xE2\x84\xAA")) {  // U+212A
    size = 3;
    return 'k';
  }
  if (text.substr(pos).starts_with("\xC5\xBF")) {  // U+017F
    size = 2;
    return 's';
  }
  return byte;
}

}  // namespace

const Shape& topShape() { return tables().shapes[tables().top]; }

std::span<const Member> membersOf(const Shape& shape) {
  return tables().members.subspan(shape.first, shape.count);
}

std::span<const Variant> variantsOf(const Family& family) {
  return tables().variants.subspan(family.first, family.count);
}

std::span<const std::string_view> enumValues(std::uint16_t ref) {
  const EnumValues& values = tables().enums[ref];
  return tables().enumTexts.subspan(values.first, values.count);
}

const Shape* shapeNamed(std::string_view name) {
  for (const Shape& shape : tables().shapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

const Family* familyNamed(std::string_view name) {
  for (const Family& family : tables().families) {
    if (family.name == name) return &family;
  }
  return nullptr;
}

const Member* exactMember(const Shape& shape, std::string_view name) {
  const auto members = membersOf(shape);
  // The binary search relies on the members being in byte order; in an unsorted range it would
  // miss names that are there.
  const auto found = std::lower_bound(
      members.begin(), members.end(), name,
      [](const Member& member, std::string_view wanted) { return member.name < wanted; });
  return found != members.end() && found->name == name ? &*found : nullptr;
}

const Member* memberFor(const Shape& shape, std::string_view name) {
  if (const Member* exact = exactMember(shape, name)) return exact;
  // Folded equality does not follow byte order, so this scan is linear, and the first match in
  // table order wins.
  for (const Member& member : membersOf(shape)) {
    if (sameNameIgnoringCase(member.name, name)) return &member;
  }
  return nullptr;
}

const Variant* variantFor(const Family& family, std::string_view type) {
  for (const Variant& variant : variantsOf(family)) {
    if (variant.type == type) return &variant;
  }
  return nullptr;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t sizeA = 0;
    std::size_t sizeB = 0;
    if (foldedAt(a, i, sizeA) != foldedAt(b, j, sizeB)) return false;
    // Each side moves by its own size: a "k" takes one byte where the Kelvin sign takes three.
    i += sizeA;
    j += sizeB;
  }
  // Both names must be used up: "type" against "types" leaves j at 4 of 5 and is refused.
  return i == a.size() && j == b.size();
}

}  // namespace qox::common::singbox
