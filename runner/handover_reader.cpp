/*
 * Turns a byte stream into whole messages, however it is cut up. feed first drops what is still
 * due of a refused record, then buffers the rest and decodes from the front until the next message
 * is incomplete. Asking room() before each read is what bounds the buffer. An unknown kind byte
 * stops the reader for good.
 */
#include "runner/handover_reader.h"

#include <algorithm>

#include "runner/handover_wire.h"
#include "runner/running_instance.h"

namespace qox::runner {

namespace {

// Reads four bytes, lowest first: 2C 01 00 00 gives 300. The cast keeps bytes of 80 hex and above
// from being sign-extended.
std::uint32_t readWord(const QByteArray& bytes, qsizetype at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

constexpr qint64 kSkipPiece = 65536;

}  // namespace

qint64 HandoverReader::room() const {
  if (_broken) return 0;
  if (_skip > 0) return static_cast<qint64>(std::min<std::uint64_t>(_skip, kSkipPiece));
  // What feed leaves buffered is shorter than a header plus the largest link, so there is room for
  // at least one more byte and reading cannot stall.
  return static_cast<qint64>(kCopyDataHeaderBytes + kMaxLinkBytes) - _buffer.size();
}

bool HandoverReader::feed(const QByteArray& bytes, std::vector<Message>& messages) {
  if (_broken) return false;
  QByteArrayView rest(bytes);
  const auto skipped = std::min<std::uint64_t>(_skip, static_cast<std::uint64_t>(rest.size()));
  rest = rest.sliced(static_cast<qsizetype>(skipped));
  _skip -= skipped;
  _buffer.append(rest);
  while (!_buffer.isEmpty()) {
    const auto kind = static_cast<std::uint8_t>(_buffer[0]);
    if (kind == kBringForwardMessage) {
      _buffer.remove(0, 1);
      messages.push_back({Message::Kind::bringForward, 0, {}});
      continue;
    }
    if (kind != kCopyDataMessage) {
      _broken = true;
      _buffer.clear();
      return false;
    }
    if (_buffer.size() < static_cast<qsizetype>(kCopyDataHeaderBytes)) break;
    const std::uint32_t dataWord = readWord(_buffer, 1);
    const std::uint32_t size = readWord(_buffer, 5);
    if (size == 0 || size > kMaxLinkBytes) {
      // Refused before the data is read: answered at once, the data skipped as it comes.
      const auto buffered = static_cast<std::uint64_t>(_buffer.size()) - kCopyDataHeaderBytes;
      // With 20 bytes buffered and a size above the limit, the 11 bytes after the header are
      // dropped and size minus 11 remain to skip. With size 0 nothing is dropped, and the next
      // message starts right after the header.
      const std::uint64_t dropped = std::min<std::uint64_t>(buffered, size);
      _buffer.remove(0, static_cast<qsizetype>(kCopyDataHeaderBytes + dropped));
      _skip = size - dropped;
      messages.push_back({Message::Kind::refused, dataWord, {}});
      continue;
    }
    const auto total = static_cast<qsizetype>(kCopyDataHeaderBytes + size);
    if (_buffer.size() < total) break;
    messages.push_back({Message::Kind::copyData, dataWord,
                        _buffer.mid(static_cast<qsizetype>(kCopyDataHeaderBytes), size)});
    _buffer.remove(0, total);
  }
  return true;
}

}  // namespace qox::runner
