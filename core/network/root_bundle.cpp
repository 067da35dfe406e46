#include "core/network/root_bundle.h"

#include <QtConcurrent/QtConcurrentRun>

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
  // A caller that comes while another thread reads them waits for that reading.
  static const QList<QSslCertificate> roots =
      QSslCertificate::fromData(builtInRootBundlePem(), QSsl::Pem);
  return roots;
}

QFuture<void> prepareBuiltInRootCertificates() {
  return QtConcurrent::run([] { (void)builtInRootCertificates(); });
}

}  // namespace qox::core
