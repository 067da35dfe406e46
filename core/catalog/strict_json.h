#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_refused.h"

namespace qox::core {

// The strict reader of every signed document. Accepts exactly one JSON object and refuses,
// with CatalogRefused, what an ordinary reader passes silently. Checks run in this order and
// the first failure wins:
//   1. unpaired UTF-16 surrogate escapes            (reason, "an unpaired surrogate escape")
//   2. nesting beyond maxDepth, before any parsing  (reason, "nested too deep")
//   3. RFC 8259 syntax                              (reason, "the document is not valid JSON")
//   4. a top-level value that is not an object      (reason, "the document is not an object")
//   5. numbers: fractions, exponents and integers beyond +-maxInteger (reason `number`)
//   6. a key repeated within one object, compared after unescaping
//                                                   (reason, "duplicate key in an object")
// `text` is UTF-8; `reason` is what structural refusals carry (`header` or `payloadJson`).
// The result keeps the keys in document order; integers are 64-bit signed.
nlohmann::ordered_json decodeStrictObject(std::string_view text, int maxDepth,
                                          std::int64_t maxInteger, CatalogRefusal reason);

// Step 1 on its own: refuses a \u escape of a low surrogate on its own, or of a high
// surrogate not followed at once by an escaped low surrogate.
void rejectLoneSurrogates(std::string_view text, CatalogRefusal reason);

}  // namespace qox::core
