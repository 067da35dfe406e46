#include "helper/confined_runner.h"

#include "helper/file_confinement.h"

namespace qox::helper {

DirError ConfinedRunner::Forget() { return _engine.Forget(); }

RunnerStatus ConfinedRunner::Running() { return _engine.Running(); }

DirError ConfinedRunner::Start(std::string_view configPath, std::string_view selected,
                               const peer& caller) {
  const ClientFileReader readClientFile = [&caller](std::string_view path,
                                                    std::string& bytes) -> DirError {
    ConfinedPath confined;
    if (CallerError error = resolveInProfile(configKind, path, caller, confined)) return error;
    return readOwnedRegularFile(confined, allowedOwners(caller), bytes);
  };
  return _engine.Start(configPath, selected, readClientFile);
}

DirError ConfinedRunner::Stop() { return _engine.Stop(); }

}  // namespace qox::helper
