#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/qox-stack/stack_state.h"

namespace qox::tools {

// A release the stack offers: the installer's bytes at an address of its release host.
struct StackRelease {
  std::int64_t build = 0;
  std::string version;
  QByteArray installer;
  QUrl url;
};

// What the stack's catalog host serves, made afresh for each request.
class StackCatalog {
 public:
  using Json = nlohmann::ordered_json;

  // Every catalog the stack serves is issued this long before the request and expires a day
  // after it.
  static constexpr std::int64_t kIssuedBeforeMs = 60'000;
  static constexpr std::int64_t kLifetimeMs = 86'400'000;

  explicit StackCatalog(const StackState& state) : _state(state) {}

  // The sing-box profile of the catalog: the exits on documentation addresses (the sing-box
  // stand-in carries no traffic, so they are never dialled) behind "qox" and "auto".
  static Json singboxProfile();

  // The catalog document: three locations on Reality, Hysteria 2 and a marked backup exit
  // behind the service's automatic group; the release document when one is offered.
  Json document(std::int64_t nowMs, const std::optional<StackRelease>& release) const;
  // The signed statement around the document (typ qox-catalog+jws, the stack's catalog key),
  // its sequence the signing time in milliseconds, so a later catalog is always newer.
  std::string envelope(std::int64_t nowMs, const std::optional<StackRelease>& release) const;
  // The release document the catalog carries in app.release, signed with the release key.
  Json releaseDocument(const StackRelease& release) const;

 private:
  const StackState& _state;
};

}  // namespace qox::tools
