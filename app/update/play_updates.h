#pragma once

#include <optional>
#include <string>

namespace qox::app {

// The package id of the phone store whose installs take the store's in-app updates.
inline constexpr const char* kPlayStorePackage = "com.android.vending";

// Whether updates come through the phone store: never below build 1; on a store build exactly
// when it runs on Android; otherwise when that store installed the app. False on the desktop.
bool playUpdatesFor(int appBuild, bool storeBuild, bool android,
                    const std::optional<std::string>& installerPackage);

}  // namespace qox::app
