// Arbitrary bytes as what a later start sends on the hand-over socket. The first byte sets the
// sizes of the pieces the rest arrives in; the messages decoded must be the same whatever the
// pieces, records within the link limit, and every accepted link goes to the link queue.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QByteArray>

#include "runner/handover_reader.h"
#include "runner/link_queue.h"
#include "runner/running_instance.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::runner;
using qox::fuzz::require;

namespace {

struct Decoded {
  std::vector<HandoverReader::Message> messages;
  bool intact = true;
};

// Feeds the stream in pieces of at most piece bytes (and never more than the reader's room).
Decoded decode(const QByteArray& stream, qsizetype piece) {
  HandoverReader reader;
  Decoded out;
  qsizetype at = 0;
  while (at < stream.size() && out.intact) {
    const qint64 room = reader.room();
    require(room > 0);
    const qsizetype take =
        std::min<qsizetype>({piece, static_cast<qsizetype>(room), stream.size() - at});
    out.intact = reader.feed(stream.mid(at, take), out.messages);
    at += take;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QByteArray stream(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size - 1));
  const qsizetype piece = 1 + data[0] % 64;
  const Decoded whole = decode(stream, stream.size() + 1);
  const Decoded pieces = decode(stream, piece);
  require(whole.intact == pieces.intact);
  require(whole.messages.size() == pieces.messages.size());
  LinkQueue queue;
  for (std::size_t i = 0; i < whole.messages.size(); ++i) {
    const auto& a = whole.messages[i];
    const auto& b = pieces.messages[i];
    require(a.kind == b.kind && a.dataWord == b.dataWord && a.record == b.record);
    if (a.kind == HandoverReader::Message::Kind::copyData) {
      require(!a.record.isEmpty() && static_cast<std::size_t>(a.record.size()) <= kMaxLinkBytes);
      const qsizetype nul = a.record.indexOf('\0');
      const QByteArray link = nul < 0 ? a.record : a.record.left(nul);
      const auto offered = queue.offer(link);
      require(!offered.accepted || !link.isEmpty());
      require(queue.size() <= LinkQueue::kMaxQueuedLinks);
    } else {
      require(a.record.isEmpty());
    }
  }
  return 0;
}
