#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSslCertificate>

namespace qox::core {

// The root certificates built into the app for its own services, as the PEM text the build
// embedded (the build setting QOX_ROOT_BUNDLE): each certificate follows two comment lines with
// its name, family, key type, expiry and SHA-256 fingerprint.
QByteArray builtInRootBundlePem();

// The certificates of that bundle, in its order. They are read once for the run; the first
// call also loads Qt's TLS backend (the TLS library with it), which takes some milliseconds.
QList<QSslCertificate> builtInRootCertificates();

// Starts that first call on a worker thread, so that the clients the app uses later on the UI
// thread find the backend loaded and the roots read; the future finishes once they are.
QFuture<void> prepareBuiltInRootCertificates();

}  // namespace qox::core
