/*
 * Keeps the connectivity-check URLs in one list, built at first use, and derives the host names
 * from it on each call, so both keep the same order.
 */
#include "core/probe/exit_probe_urls.h"

#include <QUrl>

namespace qox::core {

const QStringList& exitProbeUrls() {
  static const QStringList urls = {QStringLiteral("https://www.gstatic.com/generate_204"),
                                   QStringLiteral("https://cp.cloudflare.com/generate_204")};
  return urls;
}

QStringList exitProbeHosts() {
  QStringList hosts;
  for (const QString& url : exitProbeUrls()) hosts.append(QUrl(url).host());
  return hosts;
}

}  // namespace qox::core
