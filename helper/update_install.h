#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/caller_identity.h"

// Installing a signed release on behalf of a caller: the release document is checked with the
// helper's own copy of the release key, the installer the caller downloaded is copied into the
// protected updates folder, checked against the document and started detached.
namespace qox::helper {

// A failure text (it becomes the reply's error), or nothing when the installer was started.
using UpdateError = std::optional<std::string>;

// The update operation of the request protocol.
UpdateError installUpdate(std::string_view envelope, std::string_view path, const peer& caller);

}  // namespace qox::helper
