// qox-helper: the privileged half of QOX. It takes no arguments: its data root and its pipe
// follow from the environment its service manager sets, the engine and the app it admits from
// the place of its own executable.
#include "helper/caller_path.h"
#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "helper/helper_start.h"
#include "helper/service_host.h"

int main() {
  using namespace qox::helper;
  // Until the helper log is open, lines go to standard error.
  const std::string root = dataRoot();
  if (DirError error = secureDefaultDataDirs(root)) {
    logLine("data dirs: " + *error);
  } else {
    useHelperLog(joinPath(joinPath(root, "logs"), "helper.log"));
  }
  bool service = false;
  if (PipeError error = runningAsService(service)) {
    logLine("detect service: " + *error);
    return 1;
  }
  return service ? runService() : runConsole();
}
