#pragma once

#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>

#include "core/device/device_identity.h"
#include "core/runtime/time.h"

namespace qox::app {

// The diagnostics client's settings as the app's start-up makes them: the time-out of each call,
// the catalog bases its report addresses derive from, and the device identity its requests
// carry (none in the container's own client). The report upload builds on these.
class DiagClient {
 public:
  static constexpr core::Duration kTimeout = std::chrono::seconds(20);

  DiagClient(QList<QUrl> bases, std::optional<core::DeviceIdentity> device,
             core::Duration timeout = kTimeout)
      : _bases(std::move(bases)), _device(std::move(device)), _timeout(timeout) {}

  const QList<QUrl>& bases() const { return _bases; }
  const std::optional<core::DeviceIdentity>& device() const { return _device; }
  core::Duration timeout() const { return _timeout; }

 private:
  QList<QUrl> _bases;
  std::optional<core::DeviceIdentity> _device;
  core::Duration _timeout;
};

}  // namespace qox::app
