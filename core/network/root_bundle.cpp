#include "core/network/root_bundle.h"

#include <cstddef>

namespace qox::core {

namespace detail {
extern const char kRootBundlePem[];
extern const std::size_t kRootBundlePemSize;
}  // namespace detail

QByteArray builtInRootBundlePem() {
  return QByteArray::fromRawData(detail::kRootBundlePem,
                                 static_cast<qsizetype>(detail::kRootBundlePemSize));
}

QList<QSslCertificate> builtInRootCertificates() {
  return QSslCertificate::fromData(builtInRootBundlePem(), QSsl::Pem);
}

}  // namespace qox::core
