#pragma once

#include <cstddef>
#include <functional>

namespace qox::app {

// The system's always-on and lockdown VPN settings, as the diagnostic report reads them.
struct VpnLockdown {
  bool alwaysOn = false;
  bool lockdown = false;

  friend bool operator==(const VpnLockdown&, const VpnLockdown&) = default;
};

}  // namespace qox::app

template <>
struct std::hash<qox::app::VpnLockdown> {
  std::size_t operator()(const qox::app::VpnLockdown& v) const noexcept {
    return std::hash<bool>{}(v.alwaysOn) * 31u + std::hash<bool>{}(v.lockdown);
  }
};
