/*
 * Turns one request line into one response: it decodes the line, checks the sender where the
 * operation needs it, then runs it on the engine or the update installer. The two overloads that
 * take a peer wrap the one that takes a lookup, where the work is done. There the caller check
 * comes before the first question to the engine, so a refused caller learns nothing of its state.
 */
#include "helper/dispatch.h"

#include <string>

#include "helper/helper_log.h"
#include "helper/memory_release.h"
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

// An operation left out of this list runs with no caller looked up; status and unknown operations
// pass that way.
bool needsCallerCheck(const std::string& op) {
  return op == "start" || op == "stop" || op == "forget" || op == "update";
}

// The operations that read a file the caller names inside its profile.
bool needsProfile(const std::string& op) { return op == "start" || op == "update"; }

}  // namespace

response dispatch(std::string_view line, runner& engine, const peer& caller) {
  // One line, not a flood: its refusal is always written.
  RefusalLimiter unbounded([](std::string_view text) { logLine(text); }, RefusalLimiter::Clock::now,
                           std::chrono::milliseconds(0));
  RefusalLog refusals(caller.sid, unbounded);
  return dispatch(line, engine, caller, refusals);
}

response dispatch(std::string_view line, runner& engine, const peer& caller, RefusalLog& refusals) {
  return dispatch(
      line, engine, [&caller]() -> const peer& { return caller; }, refusals);
}

response dispatch(std::string_view line, runner& engine, const CallerLookup& lookup,
                  RefusalLog& refusals) {
  request req;
  if (!request::decode(line, req)) return failed("bad request");
  // The caller with its profile folder, for the operations on the caller's files.
  peer withProfile;
  // Stands in for the caller when nobody was checked, so checked is never null.
  static const peer nobody;
  const peer* checked = &nobody;
  if (needsCallerCheck(req.Op)) {
    const peer& caller = lookup();
    checked = &caller;
    CallerError refusal = verifyClient(caller);
    // peerProfile works on a copy, as the looked-up caller is const; the copy is declared outside
    // this block because checked goes on pointing to it.
    if (!refusal && needsProfile(req.Op) && caller.home.empty()) {
      withProfile = caller;
      refusal = peerProfile(withProfile);
      checked = &withProfile;
    }
    if (refusal) {
      refusals.refused(req.Op, *refusal);
      return failed(std::string(notTheApp));
    }
  }
  const RunnerStatus now = engine.Running();
  if (req.Op == "status") return {true, now.running, now.pid, now.lastError, buildNumber};
  if (req.Op == "start") {
    if (now.running) {
      // A caller that is not elevated and whose sid differs from the running engine's owner is
      // told it belongs to another user; an elevated one reads "already running" even then.
      const bool others = !checked->elevated && now.owner != checked->sid;
      return {false, true, now.pid,
              others ? std::string(belongsToAnotherUser) : std::string("already running"), ""};
    }
    if (req.ConfigPath.empty()) return failed("bad request");
    const DirError error = engine.Start(req.ConfigPath, req.Selected, *checked);
    // What reading and checking the caller's file took goes back to the system.
    releaseFreeMemory();
    if (error) return failed(*error);
    // Asked again, since the snapshot in now was taken before the start.
    const RunnerStatus started = engine.Running();
    return {true, started.running, started.pid, "", ""};
  }
  if (req.Op == "stop") return done(engine.Stop(requesterOf(*checked)));
  if (req.Op == "forget") return done(engine.Forget(requesterOf(*checked)));
  if (req.Op == "update") {
    const response reply = done(installUpdate(req.Envelope, req.Path, *checked));
    releaseFreeMemory();
    return reply;
  }
  return failed("unknown op");
}

}  // namespace qox::helper
