#pragma once

#include "qox/app_config_settings.h"

namespace qox::app {

// The build flags, each a constant of the build (CMake options QOX_IOS_ACCOUNT_ENABLED and so
// on). The root container exposes them as iosAccountEnabledProvider, updateAutoDownloadProvider,
// updateDropsTunnelProvider, motionEnabledProvider, updateBlocksConnectProvider,
// storeBuildProvider and androidProvider; code that reads a flag is written for both values, so
// tests build containers with other values.
struct BuildFlags {
  // Account mode: the VPN key comes from an e-mail account (sign-in screens, account redirects,
  // resume refresh; incoming links import no keys).
  bool iosAccountEnabled = build::kIosAccountEnabled;
  // An offered update is downloaded at once.
  bool updateAutoDownload = build::kUpdateAutoDownload;
  // Installing an update drops a connected tunnel, so the app marks it for reconnection.
  bool updateDropsTunnel = build::kUpdateDropsTunnel;
  // Animations are allowed (the platform's setting can still turn them off).
  bool motionEnabled = build::kMotionEnabled;
  // A required update blocks connecting.
  bool updateBlocksConnect = build::kUpdateBlocksConnect;
  // A store build: updates come through the store.
  bool storeBuild = build::kStoreBuild;
  // The app runs on Android.
  bool android = build::kAndroid;

  friend bool operator==(const BuildFlags&, const BuildFlags&) = default;
};

}  // namespace qox::app
