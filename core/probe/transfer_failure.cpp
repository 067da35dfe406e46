/*
 * Gives the bare or prefixed name of a transfer failure; error and a value outside the enumerators
 * both read "error".
 */
#include "core/probe/transfer_failure.h"

namespace qox::core {

std::string name(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::timeout:
      return "timeout";
    case TransferFailure::status:
      return "status";
    case TransferFailure::partial:
      return "partial";
    case TransferFailure::error:
      break;
  }
  return "error";
}

std::string text(TransferFailure failure) { return "TransferFailure." + name(failure); }

}  // namespace qox::core
