#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

namespace qox::core {

// The root certificates built into the app for its own services, as the PEM text the build
// embedded (the build setting QOX_ROOT_BUNDLE): each certificate follows two comment lines with
// its name, family, key type, expiry and SHA-256 fingerprint.
QByteArray builtInRootBundlePem();

// The certificates of that bundle, in its order.
QList<QSslCertificate> builtInRootCertificates();

}  // namespace qox::core
