#pragma once

#include <optional>
#include <string>

#include "core/catalog/catalog_refused.h"

namespace qox::core::testing {

// What a verification step gave: no reason when it passed, else its refusal and message.
struct RefusalOutcome {
  std::optional<CatalogRefusal> reason;
  std::string message;
};

template <typename Fn>
RefusalOutcome refusalOf(Fn&& fn) {
  try {
    fn();
    return {};
  } catch (const CatalogRefused& e) {
    return {e.reason(), e.message()};
  }
}

}  // namespace qox::core::testing
