/*
 * Builds one health target per connectivity-check URL, each expecting status 204 and accepting
 * zero body bytes.
 */
#include "core/probe/health_target.h"

#include "core/probe/exit_probe_urls.h"

namespace qox::core {

std::vector<HealthTarget> defaultHealthTargets() {
  std::vector<HealthTarget> targets;
  for (const QString& url : exitProbeUrls()) targets.push_back(HealthTarget{url, 204, 0});
  return targets;
}

}  // namespace qox::core
