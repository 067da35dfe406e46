/*
 * Gathers the device facts from the build's platform and QSysInfo, leaving model, carrier and abi
 * empty.
 */
#include "app/platform/device_info.h"

#include <QString>
#include <QSysInfo>

namespace qox::app {

DeviceInfo DeviceInfo::current() {
#if defined(Q_OS_WIN)
  const std::string platform = "windows";
#elif defined(Q_OS_MACOS)
  const std::string platform = "macos";
#else
  // Elsewhere the kernel's name serves, which is "linux" on Linux.
  const std::string platform = QSysInfo::kernelType().toLower().toStdString();
#endif
  return DeviceInfo{platform, QSysInfo::prettyProductName().toStdString(), "", "", ""};
}

}  // namespace qox::app
