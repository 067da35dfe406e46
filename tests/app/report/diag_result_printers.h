/*
 * Lets GoogleTest show a DiagResult in failed assertions: the id when it was sent, otherwise the
 * refusal's name and, when set, its status.
 */
#pragma once

#include <ostream>
#include <variant>

#include "app/report/diag_result.h"

namespace qox::app {

inline void PrintTo(const DiagResult& result, std::ostream* out) {
  if (const auto* sent = std::get_if<DiagSent>(&result)) {
    *out << "sent \"" << sent->id.toStdString() << '"';
    return;
  }
  const auto& refused = std::get<DiagRefused>(result);
  *out << "refused " << diagRefusalName(refused.refusal);
  if (refused.status) *out << " " << *refused.status;
}

}  // namespace qox::app
