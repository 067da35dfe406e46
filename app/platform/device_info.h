#pragma once

#include <string>

namespace qox::app {

// Basic facts about the device for the diagnostics report.
struct DeviceInfo {
  std::string platform;   // the operating system's name in lower case ("windows", "linux")
  std::string osVersion;  // the system's version text
  std::string model;      // "" on desktop systems
  std::string carrier;    // ""
  std::string abi;        // ""

  // The facts of this computer.
  static DeviceInfo current();

  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace qox::app
