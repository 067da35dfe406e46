/*
 * Creates the random device id, keeps it across runs through the subscription store, and presents
 * it as request headers.
 */
#include "core/device/device_identity.h"

#include <array>
#include <stdexcept>

#include "common/bytes.h"
#include "common/secure_random.h"
#include "core/subscription/subscription_store.h"

namespace qox::core {

DeviceIdentity::DeviceIdentity(std::string deviceId, std::string operatingSystem)
    : _deviceId(std::move(deviceId)), _operatingSystem(std::move(operatingSystem)) {}

std::vector<std::pair<std::string, std::string>> DeviceIdentity::headers() const {
  return {{"X-HWID", _deviceId}, {"X-Device-OS", _operatingSystem}};
}

std::string generateDeviceId() {
  std::array<std::uint8_t, 16> bytes{};
  if (!common::secureRandomBytes(bytes)) {
    throw std::runtime_error("device id: the secure random source failed");
  }
  // The high four bits become version 4 and the low four stay random: 0xFF becomes 0x4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant 10, so 0xFF becomes 0xBF and this group starts with 8, 9,
  // a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = common::toHex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

QCoro::Task<std::string> ensureDeviceId(SubscriptionStore& store) {
  std::optional<std::string> stored;
  try {
    stored = co_await store.readDeviceId();
  } catch (...) {
    // A failed read does not show that no id is stored, so nothing is written that could replace
    // an existing one.
    co_return generateDeviceId();
  }
  if (stored) co_return *stored;
  std::string id = generateDeviceId();
  try {
    co_await store.writeDeviceId(id);
  } catch (...) {
    // The id is used for this run only; the next start makes another.
  }
  co_return id;
}

}  // namespace qox::core
