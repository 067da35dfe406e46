#pragma once

#include <cstddef>

namespace qox::app::detail {

// One embedded asset (generated from resources/ at configure time).
struct BuiltInAssetData {
  const char* name;
  const char* bytes;
  std::size_t size;
};

extern const BuiltInAssetData kBuiltInAssets[];
extern const std::size_t kBuiltInAssetCount;

}  // namespace qox::app::detail
