/*
 * Renders a transfer as its target's host, result and byte count, with status and detail added
 * only when set.
 */
#include "core/probe/transfer_outcome.h"

#include <QUrl>

namespace qox::core {

std::string TransferOutcome::text() const {
  std::string out = QUrl(target.url).host().toStdString() + ": ";
  out += failure ? name(*failure) : "ok";
  if (status) out += " " + std::to_string(*status);
  out += " " + std::to_string(bytes) + "B";
  if (detail) out += " (" + *detail + ")";
  return out;
}

}  // namespace qox::core
