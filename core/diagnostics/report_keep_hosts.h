#pragma once

#include <QStringList>
#include <QUrl>

namespace qox::core {

class AppManifest;

// The hosts engine texts of a report may name: the built-in catalog hosts, the exit probes'
// hosts, the remote DNS server of the tunnel configuration, the host of the manifest URL, and,
// from the catalog's sing-box profile when there is one, each outbound's non-empty "server"
// and "tls"."server_name". In that order, each once, as written (the scrubber normalises them).
QStringList reportKeepHosts(const AppManifest* manifest, const QUrl& manifestUrl);

}  // namespace qox::core
