#include "helper/caller_identity.h"

#include "helper/caller_path.h"
#include "helper/helper_text.h"

namespace qox::helper {

std::string installedAppPath;
std::function<bool(NativeHandle pipe)> clientConnected = systemClientConnected;
std::function<bool(std::intptr_t token)> tokenElevated = systemTokenElevated;

CallerError verifyClient(const peer& caller) {
  if (caller.process == invalidHandle) return "client process unknown";
  if (!processRunning(caller.process)) return "client exited before its request was read";
  if (!clientConnected || !clientConnected(caller.pipe)) {
    return "client disconnected before its request was served";
  }
  if (caller.elevated) return std::nullopt;
  std::string image;
  // imagePath's text already begins "client image: ".
  if (CallerError error = imagePath(caller.process, image)) return error;
  if (isInstalledApp(image, installedAppPath)) return std::nullopt;
  return "image " + quoted(image) + " is not " + quoted(installedAppPath);
}

}  // namespace qox::helper
