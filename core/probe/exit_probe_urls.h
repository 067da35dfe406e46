#pragma once

#include <QString>
#include <QStringList>

namespace qox::core {

// The two connectivity-check URLs (HTTPS, path "/generate_204", answering 204 without a body),
// on two different public endpoints; the first is the primary.
const QStringList& exitProbeUrls();

// The host names of exitProbeUrls, in the same order.
QStringList exitProbeHosts();

}  // namespace qox::core
