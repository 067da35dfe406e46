// Normalises lists of address ranges (one CIDR a line) into the built-in Russian direct list:
// host bits zero, IPv6 in lower-case compressed form, no repeats, sorted by text in plain byte
// order, each entry followed by a line feed.
//   qox-ru-direct-list OUTPUT INPUT...
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The range in normal form, or an empty text when the line is no CIDR.
std::string normalise(const std::string& line) {
  const auto slash = line.find('/');
  if (slash == std::string::npos) return {};
  const std::string address = line.substr(0, slash);
  const std::string length = line.substr(slash + 1);
  if (length.empty() || length.size() > 3 ||
      !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  const int prefix = std::stoi(length);
  const bool v6 = address.find(':') != std::string::npos;
  unsigned char bytes[16] = {};
  if (inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1) return {};
  const int width = v6 ? 128 : 32;
  if (prefix > width) return {};
  for (int bit = prefix; bit < width; ++bit)
    bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) == nullptr) return {};
  return std::string(text) + "/" + std::to_string(prefix);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: qox-ru-direct-list OUTPUT INPUT...\n";
    return 2;
  }
  std::set<std::string> entries;  // std::string orders by plain byte value
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 1;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      line = trim(line);
      if (line.empty() || line[0] == '#') continue;
      const std::string entry = normalise(line);
      if (entry.empty()) {
        std::cerr << argv[i] << ":" << number << ": not an address range: " << line << "\n";
        return 1;
      }
      entries.insert(entry);
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (const auto& entry : entries) out << entry << '\n';
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << entries.size() << " ranges\n";
  return 0;
}
