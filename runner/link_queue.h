#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace qox::runner {

// Links handed over by later starts, kept until the app asks for them with "ready"; from then
// on every link passes straight through.
class LinkQueue {
 public:
  // At most this many links wait for the app.
  static constexpr std::size_t kMaxQueuedLinks = 16;
  // A link with its terminating NUL is at most this many bytes.
  static constexpr std::size_t kMaxLinkBytes = 8192;

  struct OfferResult {
    OfferResult(bool accepted, bool deliverNow) : accepted(accepted), deliverNow(deliverNow) {}
    bool accepted;
    // The app is ready: the caller sends the link at once (it was not stored).
    bool deliverNow;
  };

  // Takes a link (its UTF-8 bytes without the NUL). Empty or over-long links are refused, and
  // so is a link while the queue is full and the app has not asked yet.
  OfferResult offer(const QByteArray& link);

  // Marks the app ready for good and gives the queued links, oldest first, leaving none.
  std::vector<QByteArray> takeAll();

  bool appReady() const { return _appReady; }
  std::size_t size() const { return _links.size(); }

 private:
  std::vector<QByteArray> _links;
  bool _appReady = false;
};

}  // namespace qox::runner
