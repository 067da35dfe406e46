#pragma once

#include <QUrl>

namespace qox::core {

// A manifest URL the user imported whose first fetch was refused or failed; later refreshes
// fetch it again.
struct PendingSubscriptionLink {
  QUrl url;

  bool operator==(const PendingSubscriptionLink& other) const {
    return url.toEncoded() == other.url.toEncoded();
  }
};

}  // namespace qox::core
