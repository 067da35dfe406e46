#pragma once

#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::app {

// How a link is opened outside the app. Both open the system browser on desktop systems.
enum class LaunchMode { externalApplication, inAppBrowserView };

// Opens a link in the given mode; answers whether it opened.
using ExternalLauncher = std::function<QCoro::Task<bool>(QUrl uri, LaunchMode mode)>;

}  // namespace qox::app
