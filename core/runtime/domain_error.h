#pragma once

#include <exception>
#include <string>

#include "core/runtime/app_export.h"

namespace qox::core {

// Base of the client's typed errors. Each carries the name of its kind and a readable message;
// its text form is "Kind: message", the form other parts of the client show and journal.
class QOX_APP_EXPORT DomainError : public std::exception {
 public:
  DomainError(std::string kind, std::string message);

  const std::string& kind() const noexcept { return _kind; }
  const std::string& message() const noexcept { return _message; }
  // "Kind: message".
  const std::string& text() const noexcept { return _text; }
  const char* what() const noexcept override { return _text.c_str(); }

 protected:
  // For an error whose text form is not "Kind: message".
  DomainError(std::string kind, std::string message, std::string text);

 private:
  std::string _kind;
  std::string _message;
  std::string _text;
};

// The text of a caught error: a typed error's "Kind: message", another exception's what(), or
// "unknown error".
std::string errorText(const std::exception_ptr& error);

}  // namespace qox::core
