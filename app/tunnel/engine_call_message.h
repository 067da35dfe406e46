#pragma once

#include <exception>
#include <string>

namespace qox::app {

// The text an engine call's failure is journaled and published with: a state error's message,
// an engine error's message when it has one, otherwise the error's text form.
std::string engineCallMessage(std::exception_ptr error);

}  // namespace qox::app
