#pragma once

#include <string>

namespace qox::core {

// Why a health transfer failed.
enum class TransferFailure {
  timeout,  // no head, or no complete body, within the time limit
  status,   // the status was not the expected one
  partial,  // the body failed after some bytes
  error,    // any other failure, a body over the limit included
};

// The bare name: "timeout".
std::string name(TransferFailure failure);
// "TransferFailure.timeout".
std::string text(TransferFailure failure);

}  // namespace qox::core
