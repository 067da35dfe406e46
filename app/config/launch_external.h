#pragma once

#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::app {

class AppContainer;

// How a link is opened outside the app. Both open the system browser on desktop systems.
enum class LaunchMode { externalApplication, inAppBrowserView };

// Opens a link in the given mode; answers whether it opened.
using ExternalLauncher = std::function<QCoro::Task<bool>(QUrl uri, LaunchMode mode)>;

// Opens a link outside the app for a screen: ends the resume cooldown first (coming back from the
// browser should count as a fresh return to the app), then hands the link to the container's
// launcher and answers what it answered. A launcher that throws answers false.
QCoro::Task<bool> launchExternal(AppContainer& ref, QUrl uri, LaunchMode mode);

}  // namespace qox::app
