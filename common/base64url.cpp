/*
 * Converts between bytes and base64url text. Encoding packs three bytes into four characters and
 * writes a shorter group for one or two bytes left over; decoding collects six bits per character
 * and emits a byte whenever eight are there.
 */
#include "common/base64url.h"

#include <array>

namespace qox::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> makeReverse() {
  std::array<int, 256> table{};
  // Zero is the value of 'A', so characters outside the alphabet need a negative mark.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kReverse = makeReverse();

}  // namespace

std::string base64UrlEncode(ByteView bytes) {
  std::string out;
  // This rounds 4n/3 up: 1 byte needs 2 characters, 2 need 3 and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  const std::size_t padding = text.size() - end;
  if (padding > 2) return std::nullopt;
  // Padding, when given, must fill the last group of four: "QQ==" passes and "QQ=" does not.
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  // A single leftover character carries 6 bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;

  Bytes out;
  out.reserve(end * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int value = kReverse[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "QU" the values 16 and 20 make 1044 with 12 bits held; shifting by 4 yields 65, and 4
    // bits stay behind.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace qox::common
