#pragma once

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/subscription/active_subscription.h"
#include "core/subscription/legacy_subscription.h"
#include "core/subscription/no_subscription.h"
#include "core/subscription/pending_subscription_link.h"

namespace qox::core {

// The one persisted fact about which subscription this device follows: one of four kinds plus
// the revision every write carries. An immutable value.
class SubscriptionRecord {
 public:
  using Kind =
      std::variant<ActiveSubscription, PendingSubscriptionLink, LegacySubscription, NoSubscription>;

  SubscriptionRecord(std::int64_t revision, Kind kind);

  // Reads a stored object. Throws SubscriptionRecordCorrupt naming the first check that
  // failed: "schema <value>", "revision", "state <value>", "url", "raw", "candidate" or
  // "floor". Keys it does not know are ignored.
  static SubscriptionRecord fromJson(const nlohmann::ordered_json& map);
  // A URL text as records accept it: it parses and has a scheme (any scheme).
  static std::optional<QUrl> parseUrl(std::string_view text);
  // The stored object: "schema" (always 1), "revision", "state", then the kind's own keys.
  nlohmann::ordered_json toJson() const;

  std::int64_t revision() const { return _revision; }
  const Kind& kind() const { return _kind; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&_kind);
  }
  // "active", "pending_locator", "legacy_pending" or "empty".
  std::string_view state() const;
  // The manifest URL; none for NoSubscription.
  std::optional<QUrl> url() const;

  // The same record under another revision.
  SubscriptionRecord withRevision(std::int64_t revision) const;

  // Same kind, same revision, equal fields (URLs by their text form).
  bool operator==(const SubscriptionRecord& other) const = default;
  std::size_t hash() const;

 private:
  std::int64_t _revision;
  Kind _kind;
};

}  // namespace qox::core

template <>
struct std::hash<qox::core::SubscriptionRecord> {
  std::size_t operator()(const qox::core::SubscriptionRecord& record) const {
    return record.hash();
  }
};
