/*
 * Compresses a byte view into a gzip stream held in memory, feeding zlib in chunks and growing the
 * output as needed. Running out of memory at setup throws std::bad_alloc; other zlib failures
 * throw std::logic_error.
 */
#include "core/diagnostics/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace qox::core {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // 15 bits of window, gzip header and trailer
constexpr int kMemoryLevel = 8;

}  // namespace

QByteArray gzipCompress(QByteArrayView data) {
  z_stream stream{};
  const int init =
      deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) throw std::logic_error("gzip: deflateInit2 failed");

  // zlib counts bytes in uInt, which may be narrower than qsizetype, so neither input nor output
  // is offered in larger pieces than this.
  constexpr qsizetype kChunk = std::numeric_limits<uInt>::max() / 2;
  const auto* next = reinterpret_cast<const Bytef*>(data.data());
  qsizetype left = data.size();
  QByteArray out;
  // The bound covers the first chunk only; longer input relies on the growth below.
  out.resize(static_cast<qsizetype>(
      deflateBound(&stream, static_cast<uLong>(std::min<qsizetype>(left, kChunk)))));
  qsizetype written = 0;
  int status = Z_OK;
  do {
    const qsizetype take = std::min(left, kChunk);
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = static_cast<uInt>(take);
    next += take;
    left -= take;
    // Z_FINISH goes with the last chunk alone. Empty input gets it on the first pass and still
    // yields a complete gzip stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      // The added 64 makes even an empty buffer grow.
      if (written == out.size()) out.resize(out.size() * 2 + 64);
      const qsizetype room = std::min<qsizetype>(out.size() - written, kChunk);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
      stream.avail_out = static_cast<uInt>(room);
      status = deflate(&stream, flush);
      written += room - static_cast<qsizetype>(stream.avail_out);
    } while (status == Z_OK && (stream.avail_in > 0 || (flush == Z_FINISH)));
  } while (left > 0 && status == Z_OK);
  // Released before the status check, so the throw below does not leak zlib's state.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::logic_error("gzip: deflate did not finish");
  out.truncate(written);
  return out;
}

}  // namespace qox::core
