#pragma once

#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/nat64.h"

namespace qox::app {

// Finds the network's NAT64 prefix, or none.
using Nat64Discovery = std::function<QCoro::Task<std::optional<core::Nat64Prefix>>()>;
// The catalog servers' addresses known without DNS.
using CatalogAddressesLookup = std::function<QCoro::Task<QStringList>()>;

}  // namespace qox::app
