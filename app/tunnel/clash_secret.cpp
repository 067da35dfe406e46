#include "app/tunnel/clash_secret.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/secure_random.h"
#include "core/store/secure_subscription_store.h"

namespace qox::app {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLength = 32;
// The largest multiple of 62 that fits a byte: bytes at or above it are drawn again, so every
// character is equally likely.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabet.size();

}  // namespace

std::string generateClashSecret() {
  std::string secret;
  secret.reserve(kLength);
  std::array<std::uint8_t, 64> pool{};
  while (secret.size() < kLength) {
    if (!common::secureRandomBytes(pool))
      throw std::runtime_error("the secure random source failed");
    for (const auto byte : pool) {
      if (byte >= kUnbiasedLimit) continue;
      secret.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (secret.size() == kLength) break;
    }
  }
  return secret;
}

QCoro::Task<std::string> ensureClashSecret(ReadClashSecret read, WriteClashSecret write) {
  std::optional<std::string> stored;
  try {
    stored = co_await read();
  } catch (...) {
    co_return generateClashSecret();
  }
  if (stored && stored->size() == kLength) co_return std::move(*stored);
  std::string secret = generateClashSecret();
  try {
    co_await write(secret);
  } catch (...) {
    // Used for this run only; the next run makes another.
  }
  co_return secret;
}

QCoro::Task<std::string> ensureClashSecret(core::SecureSubscriptionStore& store) {
  ReadClashSecret read = [&store] { return store.readClashSecret(); };
  WriteClashSecret write = [&store](std::string secret) {
    return store.writeClashSecret(std::move(secret));
  };
  co_return co_await ensureClashSecret(std::move(read), std::move(write));
}

}  // namespace qox::app
