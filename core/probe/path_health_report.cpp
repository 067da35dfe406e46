/*
 * Renders a report on one line, adding the leaf and the outcomes only when present; a default
 * report reads "unknown (exits unknown)".
 */
#include "core/probe/path_health_report.h"

namespace qox::core {

std::string PathHealthReport::text() const {
  std::string out = name(health) + " (exits " + name(exits);
  if (routedThrough) out += " via " + *routedThrough;
  if (!outcomes.empty()) {
    out += "; ";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (i > 0) out += ", ";
      out += outcomes[i].text();
    }
  }
  return out + ")";
}

}  // namespace qox::core
