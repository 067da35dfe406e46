/*
 * Reads the whole record through the store's interface and keeps only its URL, writing nothing
 * back.
 */
#include "core/subscription/subscription_store.h"

namespace qox::core {

QCoro::Task<std::optional<QUrl>> readManifestUrl(SubscriptionStore& store) {
  const std::optional<SubscriptionRecord> record = co_await store.readRecord();
  if (!record) co_return std::nullopt;
  co_return record->url();
}

}  // namespace qox::core
