#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace qox::core {

// A subscription carried over from the previous storage layout: its URL and the catalog body
// kept with it, not yet confirmed by a fetch.
struct LegacySubscription {
  QUrl url;
  std::optional<std::string> candidate;

  bool operator==(const LegacySubscription& other) const {
    return url.toEncoded() == other.url.toEncoded() && candidate == other.candidate;
  }
};

}  // namespace qox::core
