/*
 * Forwards each call to the process runner; Start also hands it a reader that resolves a path
 * within the caller's profile before reading it.
 */
#include "helper/confined_runner.h"

#include "helper/file_confinement.h"

namespace qox::helper {

DirError ConfinedRunner::Forget(const EngineRequester& requester) {
  return _engine.Forget(requester);
}

RunnerStatus ConfinedRunner::Running() { return _engine.Running(); }

DirError ConfinedRunner::Start(std::string_view configPath, std::string_view selected,
                               const peer& caller) {
  // The lambda holds caller by reference, so it may be used only while that object lives.
  const ClientFileReader readClientFile = [&caller](std::string_view path,
                                                    std::string& bytes) -> DirError {
    ConfinedPath confined;
    // A failed resolve returns before the read, leaving bytes untouched.
    if (CallerError error = resolveInProfile(configKind, path, caller, confined)) return error;
    return readOwnedRegularFile(confined, allowedOwners(caller), bytes);
  };
  return _engine.Start(configPath, selected, readClientFile, caller.sid);
}

DirError ConfinedRunner::Stop(const EngineRequester& requester) { return _engine.Stop(requester); }

}  // namespace qox::helper
