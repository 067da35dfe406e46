#pragma once

#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace qox::core {

// How this installation names itself to the service: a random id that survives restarts and
// the operating system's name. Carries no hardware information.
class DeviceIdentity {
 public:
  DeviceIdentity(std::string deviceId, std::string operatingSystem);

  const std::string& deviceId() const { return _deviceId; }
  const std::string& operatingSystem() const { return _operatingSystem; }

  // "X-HWID" then "X-Device-OS".
  std::vector<std::pair<std::string, std::string>> headers() const;

 private:
  std::string _deviceId;
  std::string _operatingSystem;
};

// A random UUID of version 4 (RFC 4122 variant), lower-case, 36 characters. Throws
// std::runtime_error when the secure random source fails.
std::string generateDeviceId();

class SubscriptionStore;

// The stored device id, whatever its form; when none is stored, a new one that is then
// stored. Never fails on the store: when the read fails it gives a new id without storing it,
// and when the write fails it gives the new id unstored.
QCoro::Task<std::string> ensureDeviceId(SubscriptionStore& store);

}  // namespace qox::core
