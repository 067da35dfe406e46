#pragma once

#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::app {

// The app's id in the phone store's links, and the store's web host.
inline constexpr const char* kStoreApplicationId = "app.qox.client";
inline constexpr const char* kStoreWebHost = "play.google.com";

// Opens a link outside the app and answers whether it opened; a failure of the platform is a
// core::PlatformException.
using StoreLinkOpener = std::function<QCoro::Task<bool>(QUrl link)>;

// Opens the app's page in the store app ("market://details?id=..."), else the store's web page
// (https://play.google.com/store/apps/details?id=...). A platform failure of either opening is
// a debug line; other failures reach the caller.
QCoro::Task<> openPlayStorePage(StoreLinkOpener opener);

}  // namespace qox::app
