/*
 * Settles which process a request comes from and whether it may use the checked operations.
 * peerIdentity() takes the connection's identity, requestCaller() narrows it to the process that
 * wrote the request, and verifyClient() judges the result. A refusal found by requestCaller()
 * travels in the peer's refused text until verifyClient() returns it. The handles in a peer are
 * borrowed, so their owners must outlive it.
 */
#include "helper/caller_identity.h"

#include "helper/caller_path.h"
#include "helper/helper_text.h"

namespace qox::helper {

std::string installedAppPath;
std::function<bool(NativeHandle pipe)> clientConnected = systemClientConnected;
std::function<bool(std::intptr_t token)> tokenElevated = systemTokenElevated;

namespace {

// The longest caller path a log line shows.
constexpr std::size_t maxLoggedPath = 256;

}  // namespace

CallerError peerIdentity(NativeHandle conn, OwnedHandle& client, peer& out) {
  if (CallerError error = connectedPeer(conn, client, out)) return error;
  if (CallerError error = peerProfile(out)) {
    out = peer{};
    return error;
  }
  return std::nullopt;
}

CallerError verifyClient(const peer& caller) {
  if (!caller.refused.empty()) return caller.refused;
  if (caller.process == invalidHandle) return "client process unknown";
  if (!processRunning(caller.process)) return "client exited before its request was read";
  bool foreign = false;
  // Any error refuses the caller, whether the namespace is another one or cannot be told, so
  // foreign is not read afterwards.
  if (CallerError error = checkNamespaces(caller.process, caller.pid, true, foreign)) {
    return error;
  }
  if (!clientConnected || !clientConnected(caller.pipe)) {
    return "client disconnected before its request was served";
  }
  // Elevation skips only the image check; the checks above apply to elevated callers too.
  if (caller.elevated) return std::nullopt;
  std::string image;
  // imagePath's text already begins "client image: ".
  if (CallerError error = imagePath(caller.process, image)) return error;
  if (isInstalledApp(image, installedAppPath)) return std::nullopt;
  return "image " + quotedCut(image, maxLoggedPath) + " is not " +
         quotedCut(installedAppPath, maxLoggedPath);
}

void requestCaller(const peer& connected, const std::optional<MessageSender>& sender,
                   bool severalSenders, OwnedHandle& process, peer& out) {
  out = connected;
  // A connection without an identity is refused as such, whoever wrote.
  if (connected.process == invalidHandle) return;
  // With a connection from pid 100, a sender of 100 or none keeps the peer, 0 is refused, 200
  // under another SID is refused, and 200 under the same SID is opened and judged instead.
  if (severalSenders) {
    out.refused = "request written by more than one process";
  } else if (!sender || sender->pid == connected.pid) {
    return;
  } else if (sender->pid <= 0) {
    out.refused = "request writer not visible";
  } else if (sender->sid != connected.sid) {
    out.refused = "request written by " + sender->sid + " on a connection of " +
                  (connected.sid.empty() ? std::string("an unknown user") : connected.sid);
  } else if (CallerError error = openProcess(sender->pid, process)) {
    out.refused = "request writer " + std::to_string(sender->pid) + ": " + *error;
  } else {
    // Another process of the same user wrote the request: it is checked in its own right.
    out.process = process.get();
    // home, sid and elevated stay those of the connection; the SIDs were found equal above.
    out.pid = sender->pid;
  }
  // Cleared but not closed, as the handle belongs to its owner.
  if (!out.refused.empty()) out.process = invalidHandle;
}

}  // namespace qox::helper
