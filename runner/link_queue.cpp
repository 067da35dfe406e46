/*
 * Stores links until takeAll hands them over; after that, offer checks only the length and leaves
 * delivery to the caller.
 */
#include "runner/link_queue.h"

#include <utility>

namespace qox::runner {

LinkQueue::OfferResult LinkQueue::offer(const QByteArray& link) {
  const auto bytes = static_cast<std::size_t>(link.size());
  // The added one is the NUL: 8191 bytes pass, 8192 are refused.
  if (bytes == 0 || bytes + 1 > kMaxLinkBytes) return {false, false};
  if (_appReady) return {true, true};
  if (_links.size() >= kMaxQueuedLinks) return {false, false};
  _links.push_back(link);
  return {true, false};
}

std::vector<QByteArray> LinkQueue::takeAll() {
  _appReady = true;
  std::vector<QByteArray> links;
  links.swap(_links);
  return links;
}

}  // namespace qox::runner
