#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A release download that failed. Final when no other address or later attempt can cure it
// (a server sent a body of the wrong size or digest). Text form
// "ReleaseDownloadException: message".
class ReleaseDownloadException : public DomainError {
 public:
  static constexpr const char* kTooLarge = "body larger than the release";
  static constexpr const char* kMismatch = "size or sha256 mismatch";
  static constexpr const char* kAborted = "the download was aborted";

  ReleaseDownloadException(std::string message, bool isFinal)
      : DomainError("ReleaseDownloadException", std::move(message)), _isFinal(isFinal) {}

  bool isFinal() const noexcept { return _isFinal; }

 private:
  bool _isFinal;
};

}  // namespace qox::core
