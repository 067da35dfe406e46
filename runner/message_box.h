#pragma once

#include <string>

#include "runner/instance_message.h"

namespace qox::runner {

// Shows one of the runner's boxes (caption "QOX", one OK button, no owner window) and returns
// when the user has closed it.
void ShowInstanceMessage(InstanceMessage message, const std::u16string& reason = {});

}  // namespace qox::runner
