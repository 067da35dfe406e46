#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qox::core {

// The bytes in a gzip container (RFC 1952): deflate at level 6 with a 15-bit window, memory
// level 8 and the default strategy; no file name, no modification time.
QByteArray gzipCompress(QByteArrayView data);

}  // namespace qox::core
