#include "helper/dispatch.h"

#include <string>

#include "helper/request.h"
#include "helper/update_install.h"
#include "qox/build_settings.h"

namespace qox::helper {

namespace {

const std::string buildNumber = std::to_string(qox::build::kBuildNumber);

response failed(std::string error) { return {false, false, 0, std::move(error), ""}; }

response done(const DirError& error) {
  return error ? failed(*error) : response{true, false, 0, "", ""};
}

bool needsCallerCheck(const std::string& op) {
  return op == "start" || op == "stop" || op == "forget" || op == "update";
}

}  // namespace

response dispatch(std::string_view line, runner& engine, const peer& caller) {
  RefusalLog refusals;
  return dispatch(line, engine, caller, refusals);
}

response dispatch(std::string_view line, runner& engine, const peer& caller, RefusalLog& refusals) {
  request req;
  if (!request::decode(line, req)) return failed("bad request");
  if (needsCallerCheck(req.Op)) {
    if (CallerError refusal = verifyClient(caller)) {
      refusals.refused(req.Op, *refusal);
      return failed(std::string(notTheApp));
    }
  }
  const RunnerStatus now = engine.Running();
  if (req.Op == "status") return {true, now.running, now.pid, now.lastError, buildNumber};
  if (req.Op == "start") {
    if (now.running) return {false, true, now.pid, "already running", ""};
    if (req.ConfigPath.empty()) return failed("bad request");
    if (DirError error = engine.Start(req.ConfigPath, req.Selected, caller)) return failed(*error);
    const RunnerStatus started = engine.Running();
    return {true, started.running, started.pid, "", ""};
  }
  if (req.Op == "stop") return done(engine.Stop());
  if (req.Op == "forget") return done(engine.Forget());
  if (req.Op == "update") return done(installUpdate(req.Envelope, req.Path, caller));
  return failed("unknown op");
}

}  // namespace qox::helper
