// Arbitrary bytes into the signed-statement verifier. The first byte picks the entry point:
//   0 verifySignedStatement, catalog profile   2 signedInactiveRefusalAt
//   1 verifySignedStatement, refusal profile   3 signedNotFoundAt
//   4 the trusted-key checks: the next 86 bytes are x and y of the one trusted key, the rest
//     the statement
// The trusted key is the built-in placeholder, or the key whose coordinates are in
// QOX_FUZZ_TRUSTED_X and QOX_FUZZ_TRUSTED_Y (kid "fuzz", issuer "qox", trust domain
// "fuzz.qox.test"), so that seeds signed for the run reach the payload reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_keys.h"
#include "core/catalog/catalog_limits.h"
#include "core/catalog/signed_refusal.h"
#include "core/catalog/signed_statement.h"
#include "core/catalog/verified_catalog.h"
#include "core/runtime/time_format.h"

using namespace qox::core;

namespace {

std::optional<CatalogTrustStore> store;

void verifyOrRefuse(std::string_view compact, const CatalogTrustStore& keys,
                    const CatalogLimits& limits) {
  try {
    const SignedStatement statement = verifySignedStatement(compact, keys, limits);
    if (!statement.payload.is_object()) std::abort();
    if (&limits == &catalogLimits) verifyCatalogEnvelope(compact, keys);
  } catch (const CatalogRefused&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<TrustedCatalogKey> keys;
  const char* x = std::getenv("QOX_FUZZ_TRUSTED_X");
  const char* y = std::getenv("QOX_FUZZ_TRUSTED_Y");
  if (x != nullptr && y != nullptr) {
    keys.push_back(TrustedCatalogKey::p256("fuzz", "qox", "fuzz.qox.test", x, y));
  }
  store.emplace(keys.empty() ? catalogKeys() : CatalogTrustStore(std::move(keys)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const WallTime now = fromEpochMillis(1797000000000);
  switch (data[0] % 5) {
    case 0:
      verifyOrRefuse(input, *store, catalogLimits);
      break;
    case 1:
      verifyOrRefuse(input, *store, refusalLimits);
      break;
    case 2:
      signedInactiveRefusalAt(input, *store, "fuzz-subscription", now);
      break;
    case 3:
      signedNotFoundAt(input, *store, "fuzz-subscription", now);
      break;
    case 4: {
      if (input.size() < 86) return 0;
      const CatalogTrustStore odd(
          {TrustedCatalogKey::p256("fuzz", "qox", "fuzz.qox.test", std::string(input.substr(0, 43)),
                                   std::string(input.substr(43, 43)))});
      verifyOrRefuse(input.substr(86), odd, catalogLimits);
      break;
    }
  }
  return 0;
}
