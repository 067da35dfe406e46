#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "helper/owned_handle.h"
#include "helper/pipe_conn.h"

// Who is on the other end of a helper connection, and whether that caller may start, stop,
// forget and update. The identity is taken once, when the connection is accepted, but for the
// profile folder, which is read only for the requests that need it (peerProfile); the checks
// are a snapshot taken when a checked request is served, of the process that wrote the request
// where the system tells (requestCaller).
//
// Linux: the connection is a connected Unix stream socket; its SO_PEERCRED pid and uid are the
// caller, a pidfd is the process handle, uid 0 is elevated, "S-1-22-1-<uid>" is the SID and the
// account's home folder (links resolved) is the profile. Each message's SCM_CREDENTIALS name
// the process that wrote it.
namespace qox::helper {

// A failure text, or nothing.
using CallerError = std::optional<std::string>;

// The identity of a connected client. An empty peer (all fields empty or zero) is what a failed
// identity step leaves.
struct peer {
  std::string home;  // the client's profile folder (empty until peerProfile has read it)
  std::string sid;   // the client's user SID as text
  bool elevated = false;
  // The client process (not owned here: peerIdentity hands the owned handle to the
  // connection, which closes it).
  NativeHandle process = invalidHandle;
  NativeHandle pipe = invalidHandle;  // the connection itself (not owned)
  std::int64_t pid = 0;               // the client process's id
  // When not empty, every checked operation is refused for this reason (the request's writer
  // could not be taken as the caller).
  std::string refused;
};

// The app the helper admits when unelevated (see expectedAppPath); empty until start-up sets it,
// read only while serving.
extern std::string installedAppPath;

// Whether the connection is still connected; replaceable, by default the system's check
// (Linux: the socket has not hung up).
extern std::function<bool(NativeHandle pipe)> clientConnected;

// Whether a client token is elevated; replaceable. Linux: the token is the caller's uid and
// the default is uid 0.
extern std::function<bool(std::intptr_t token)> tokenElevated;

// Takes the identity of the client of conn: connectedPeer, then peerProfile. On failure out is
// left empty and the text says which step failed. Once the client process is open it is stored
// in client, also when a later step fails: the connection owns it from then on.
CallerError peerIdentity(NativeHandle conn, OwnedHandle& client, peer& out);

// The identity as the connection gives it at once (the process, held from the connect on so
// that a reused process id cannot stand in for it, the user and whether it is elevated), all
// but the profile folder, which only the operations on the caller's files need (peerProfile).
// Failures as peerIdentity.
CallerError connectedPeer(NativeHandle conn, OwnedHandle& client, peer& out);

struct ConnectionAccount;
// The same from what connectionAccount took of the connection already, without asking the
// system again. Where the system can give the connecting process later from the connection
// itself (Linux: SO_PEERPIDFD), its handle is left for openPeerProcess, so that a request that
// checks nobody (status) costs nothing more.
CallerError connectedPeer(NativeHandle conn, const ConnectionAccount& account, OwnedHandle& client,
                          peer& out);

// Opens the connecting process of caller into client (and caller.process) unless it is open.
CallerError openPeerProcess(NativeHandle conn, OwnedHandle& client, peer& caller);

// Fills caller.home with the profile folder of the caller's user ("client profile: ..." when it
// cannot be read; caller is then left as it was).
CallerError peerProfile(peer& caller);

// Nothing when the caller may use the checked operations, else why not.
CallerError verifyClient(const peer& caller);

// The caller of one request: the connection's peer when the request's writer is the process
// that connected, when the system names no writer (sender empty) or when the connection has no
// identity (its peer is refused as it is); a writer of the same user
// that is another process is judged itself: out then holds its process, opened into process.
// A request written by several processes, by one that is not visible, or by another user gets
// a peer that every checked operation refuses.
void requestCaller(const peer& connected, const std::optional<MessageSender>& sender,
                   bool severalSenders, OwnedHandle& process, peer& out);

// Who opened a connection, as the per-user connection limit counts it.
struct ConnectionAccount {
  // The user's SID as text; empty for the users without an account, who count as one user
  // (Linux: uids without a passwd entry, such as a user's subordinate uids).
  std::string sid;
  bool exempt = false;  // root / LocalSystem: no per-user limit
  // Linux: the connection's credentials (SO_PEERCRED), for connectedPeer.
  bool credentials = false;
  std::uint32_t uid = 0;
  std::int64_t pid = 0;
};

// The user of the client of conn, cheaply enough for the accept loop (Linux: the SO_PEERCRED
// uid, its account looked up at most once a minute; Windows: the client process's token
// user).
CallerError connectionAccount(NativeHandle conn, ConnectionAccount& out);

// How the namespaces of a process are read on Linux: through its pidfd where the system
// answers that (Linux 6.11), else from its /proc entry, checked against the pidfd afterwards.
// Tests ask for each form.
enum class NamespaceQuery { automatic, pidfd, procfs };

// Nothing when the process (pid is its id) runs in the helper's own user namespace and, with
// pidNamespaceToo, its own pid namespace; else why not: foreign is set when it runs in another
// ("process N runs in another user namespace"), left unset when that cannot be told (the
// process has ended). The app never runs in another namespace, while inside one an ordinary
// user may be any of the namespace's users and, as its root, name any process of its pid
// namespace as a message's writer. Windows: no process of the machine runs in other
// namespaces of this kind; always nothing.
CallerError checkNamespaces(NativeHandle process, std::int64_t pid, bool pidNamespaceToo,
                            bool& foreign, NamespaceQuery query = NamespaceQuery::automatic);

// Opens a process by its id as the identity step does (Linux: a pidfd).
CallerError openProcess(std::int64_t pid, OwnedHandle& process);

// The full image path of a running process.
CallerError imagePath(NativeHandle process, std::string& image);

// Whether the process has not ended yet (a failed check counts as ended).
bool processRunning(NativeHandle process);

// The system's own checks behind the replaceable ones.
bool systemClientConnected(NativeHandle pipe);
bool systemTokenElevated(std::intptr_t token);

}  // namespace qox::helper
