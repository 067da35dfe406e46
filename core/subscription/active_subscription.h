#pragma once

#include <QUrl>

#include <optional>
#include <string>

#include "core/catalog/catalog_version.h"

namespace qox::core {

// An imported subscription whose catalog verified: the manifest URL, the catalog body exactly
// as the server sent it, and that catalog's signed version (none when it carried none).
struct ActiveSubscription {
  QUrl url;
  std::string raw;
  std::optional<CatalogVersion> floor;

  bool operator==(const ActiveSubscription& other) const {
    return url.toEncoded() == other.url.toEncoded() && raw == other.raw && floor == other.floor;
  }
};

}  // namespace qox::core
