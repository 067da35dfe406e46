#pragma once

#include <QUrl>

#include <cstdint>
#include <string>
#include <vector>

namespace qox::core {

// One platform's release as the signed release document describes it: what to show, which
// build it is, and how to fetch and prove its installer. Immutable once read.
struct PlatformRelease {
  std::string version;     // shown to the user
  std::int64_t build = 0;  // the release's build number
  std::int64_t size = 0;   // the installer's size in bytes, above 0
  std::string sha256;      // the installer's SHA-256, 64 lower-case hexadecimal digits
  std::vector<QUrl> urls;  // https addresses with a host, in document order

  bool operator==(const PlatformRelease&) const = default;
};

}  // namespace qox::core
