/*
 * Turns a refusal into a fixed text spelled like its enumerator; a value outside the enumeration
 * falls past the switch and reads as "unavailable".
 */
#include "app/report/diag_result.h"

namespace qox::app {

std::string_view diagRefusalName(DiagRefusal refusal) {
  switch (refusal) {
    case DiagRefusal::unknownKey:
      return "unknownKey";
    case DiagRefusal::rejected:
      return "rejected";
    case DiagRefusal::tooOften:
      return "tooOften";
    case DiagRefusal::moving:
      return "moving";
    case DiagRefusal::unavailable:
      return "unavailable";
    case DiagRefusal::network:
      return "network";
  }
  return "unavailable";
}

}  // namespace qox::app
