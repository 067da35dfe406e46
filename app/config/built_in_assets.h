#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qox::app {

// The bytes of an asset shipped inside the app ("assets/licenses/GPL-3.0.txt"), or nothing
// when no asset has that name.
std::optional<QByteArray> builtInAsset(const QString& name);

}  // namespace qox::app
