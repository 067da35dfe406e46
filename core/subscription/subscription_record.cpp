/*
 * Converts the subscription record between its stored JSON object and a typed value, and hashes
 * it. Reading checks the schema and revision first, then uses the state name to choose one of four
 * kinds and reads that kind's keys, throwing SubscriptionRecordCorrupt at the first check that
 * fails. Writing goes the other way by visiting the kind, so the state names and keys on both
 * sides must stay in step. Nothing here touches storage.
 */
#include "core/subscription/subscription_record.h"

#include <limits>
#include <string>
#include <utility>

#include "core/subscription/subscription_record_corrupt.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// Returns a pointer into the map, valid only while the map lives. A missing key gives nullptr,
// whereas a key holding JSON null gives a pointer to that null.
const Json* field(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Tested first because the library's is_number_integer is also true for unsigned values. Without
  // the range check 9223372036854775808, one above the signed maximum, would turn negative; here
  // it gives none. Floating-point numbers such as 3.0 give none as well.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// A missing key and a JSON null both read as "null" in the error text.
std::string textForm(const Json* value) { return value == nullptr ? "null" : value->dump(); }

QUrl readUrl(const Json& map) {
  const Json* value = field(map, "url");
  if (value == nullptr || !value->is_string()) throw SubscriptionRecordCorrupt("url");
  auto url = SubscriptionRecord::parseUrl(value->get<std::string>());
  if (!url) throw SubscriptionRecordCorrupt("url");
  return *url;
}

// A missing or null floor means no floor. An object lacking any of its three fields, or holding
// one of the wrong type, is corrupt; it is not treated as no floor, which would silently lose the
// limit.
std::optional<CatalogVersion> readFloor(const Json& map) {
  const Json* value = field(map, "floor");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_object()) throw SubscriptionRecordCorrupt("floor");
  const Json* id = field(*value, "catalogId");
  const auto epoch = integer(field(*value, "securityEpoch"));
  const auto sequence = integer(field(*value, "catalogSequence"));
  if (id == nullptr || !id->is_string() || !epoch || !sequence) {
    throw SubscriptionRecordCorrupt("floor");
  }
  return CatalogVersion{id->get<std::string>(), *epoch, *sequence};
}

std::string urlText(const QUrl& url) { return url.toEncoded().toStdString(); }

// Joins several lambdas into one visitor for std::visit. Where each kind has its own lambda,
// adding a kind to the variant without handling it fails to compile.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 does not deduce an aggregate's template arguments by itself.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<QUrl> SubscriptionRecord::parseUrl(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  // The scheme is checked separately because QUrl also accepts relative references: "host/list" is
  // valid but has no scheme, so it is refused.
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

SubscriptionRecord::SubscriptionRecord(std::int64_t revision, Kind kind)
    : _revision(revision), _kind(std::move(kind)) {}

SubscriptionRecord SubscriptionRecord::fromJson(const Json& map) {
  const Json* schema = field(map, "schema");
  // The comparison is numeric, so 1 and 1.0 both pass, while the string "1" fails the type check.
  if (schema == nullptr || !schema->is_number() || *schema != 1) {
    throw SubscriptionRecordCorrupt("schema " + textForm(schema));
  }
  const auto revision = integer(field(map, "revision"));
  if (!revision || *revision < 0) throw SubscriptionRecordCorrupt("revision");

  const Json* state = field(map, "state");
  // A missing or non-string state matches none of the names below and reaches the final throw,
  // which reports its JSON text, for example "state null" or "state 5".
  const std::string name = state != nullptr && state->is_string() ? state->get<std::string>() : "";
  if (name == "active") {
    QUrl url = readUrl(map);
    const Json* raw = field(map, "raw");
    if (raw == nullptr || !raw->is_string()) throw SubscriptionRecordCorrupt("raw");
    // Read after url and raw, so a record in which both raw and floor are bad is reported as
    // "raw".
    std::optional<CatalogVersion> floor = readFloor(map);
    return {*revision, ActiveSubscription{std::move(url), raw->get<std::string>(), floor}};
  }
  if (name == "pending_locator") return {*revision, PendingSubscriptionLink{readUrl(map)}};
  if (name == "legacy_pending") {
    const Json* candidate = field(map, "candidate");
    std::optional<std::string> text;
    // A missing and a null candidate both mean none; any other non-string is corrupt.
    if (candidate != nullptr && !candidate->is_null()) {
      if (!candidate->is_string()) throw SubscriptionRecordCorrupt("candidate");
      text = candidate->get<std::string>();
    }
    return {*revision, LegacySubscription{readUrl(map), std::move(text)}};
  }
  if (name == "empty") return {*revision, NoSubscription{}};
  throw SubscriptionRecordCorrupt("state " + textForm(state));
}

// The keys keep the order in which they are set here, because the JSON type is ordered. A missing
// floor or candidate is written as an explicit null, which fromJson reads back as none.
Json SubscriptionRecord::toJson() const {
  Json out = Json::object();
  out["schema"] = 1;
  out["revision"] = _revision;
  out["state"] = std::string(state());
  std::visit(Overloaded{
                 [&](const ActiveSubscription& r) {
                   out["url"] = urlText(r.url);
                   out["raw"] = r.raw;
                   if (r.floor) {
                     Json floor = Json::object();
                     floor["catalogId"] = r.floor->catalogId;
                     floor["securityEpoch"] = r.floor->securityEpoch;
                     floor["catalogSequence"] = r.floor->catalogSequence;
                     out["floor"] = std::move(floor);
                   } else {
                     out["floor"] = nullptr;
                   }
                 },
                 [&](const PendingSubscriptionLink& r) { out["url"] = urlText(r.url); },
                 [&](const LegacySubscription& r) {
                   out["url"] = urlText(r.url);
                   out["candidate"] = r.candidate ? Json(*r.candidate) : Json(nullptr);
                 },
                 [](const NoSubscription&) {},
             },
             _kind);
  return out;
}

std::string_view SubscriptionRecord::state() const {
  return std::visit(
      Overloaded{
          [](const ActiveSubscription&) { return std::string_view("active"); },
          [](const PendingSubscriptionLink&) { return std::string_view("pending_locator"); },
          [](const LegacySubscription&) { return std::string_view("legacy_pending"); },
          [](const NoSubscription&) { return std::string_view("empty"); },
      },
      _kind);
}

std::optional<QUrl> SubscriptionRecord::url() const {
  // NoSubscription needs its own lambda, as it has no url field for the generic one to read. For
  // that kind the exact overload is preferred over the template.
  return std::visit(Overloaded{
                        [](const NoSubscription&) { return std::optional<QUrl>(); },
                        [](const auto& r) { return std::optional<QUrl>(r.url); },
                    },
                    _kind);
}

SubscriptionRecord SubscriptionRecord::withRevision(std::int64_t revision) const {
  return {revision, _kind};
}

// Equal records must hash alike, so the URL goes in by its encoded text. The floor is left out:
// records that differ only there share a hash, and operator== tells them apart.
std::size_t SubscriptionRecord::hash() const {
  std::size_t seed = std::hash<std::size_t>{}(_kind.index());
  const auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::int64_t>{}(_revision));
  if (const auto link = url()) mix(std::hash<std::string>{}(urlText(*link)));
  if (const auto* active = as<ActiveSubscription>()) mix(std::hash<std::string>{}(active->raw));
  if (const auto* legacy = as<LegacySubscription>()) {
    mix(legacy->candidate ? std::hash<std::string>{}(*legacy->candidate) : 0);
  }
  return seed;
}

}  // namespace qox::core
