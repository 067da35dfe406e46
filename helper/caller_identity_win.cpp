// windows.h must come first.
#include <windows.h>

#include <sddl.h>
#include <userenv.h>

#include <string>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/native_handle_win.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

// Owns one handle and closes it at the end of the scope, so an early return cannot leak it.
// Copying is deleted because two owners would close the same handle twice.
class Token {
 public:
  explicit Token(HANDLE handle) : _handle(handle) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() {
    if (_handle != nullptr) CloseHandle(_handle);
  }
  HANDLE get() const { return _handle; }

 private:
  HANDLE _handle;
};

// The token's user SID as text; the failing step's text on failure.
CallerError tokenUserSid(HANDLE token, std::string& sid, bool* localSystem = nullptr) {
  // 50 bytes is only a first guess: when it is too small the call reports the size it needs, and
  // the loop tries again with that size.
  std::vector<unsigned char> user(50);
  DWORD needed = 0;
  while (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                              &needed)) {
    // A "too small" answer that asks for no more than the buffer already has ends the loop as a
    // failure; trying again at the same size could go on without end.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= user.size()) {
      return "client user: " + lastErrorText();
    }
    user.resize(needed);
  }
  // owner points into the user buffer, so the buffer must stay alive and unchanged until the last
  // use of owner below.
  const PSID owner = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  wchar_t* sidText = nullptr;
  if (!ConvertSidToStringSidW(owner, &sidText)) return "client sid: " + lastErrorText();
  sid = narrowText(sidText, static_cast<int>(wcslen(sidText)));
  // The system allocated the text, and LocalFree is the matching release.
  LocalFree(sidText);
  if (localSystem != nullptr) *localSystem = IsWellKnownSid(owner, WinLocalSystemSid) != FALSE;
  return std::nullopt;
}

}  // namespace

// Finds the user behind a connection without keeping the process: both handles are closed on
// return, so the query right is enough here. LocalSystem is the account marked exempt.
CallerError connectionAccount(NativeHandle conn, ConnectionAccount& out) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(handleOf(conn), &pid)) {
    return "pipe client pid: " + lastErrorText();
  }
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "open client process: " + lastErrorText();
  const Token owned(process);
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return "client token: " + lastErrorText();
  const Token token(rawToken);
  bool localSystem = false;
  if (CallerError error = tokenUserSid(token.get(), out.sid, &localSystem)) return error;
  out.exempt = localSystem;
  return std::nullopt;
}

// Hands the opened process to client and fills out from its token. out.process is a plain copy of
// the handle that client owns, so it is valid only as long as client keeps it. When a token step
// fails, client already holds the process while out.process is still unset.
CallerError connectedPeer(NativeHandle conn, OwnedHandle& client, peer& out) {
  out = peer{};
  const HANDLE pipe = handleOf(conn);
  if (conn == invalidHandle || conn == 0 || GetFileType(pipe) != FILE_TYPE_PIPE) {
    return "not a pipe connection";
  }
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return "pipe client pid: " + lastErrorText();
  // SYNCHRONIZE is what lets processRunning wait on this handle later.
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return "open client process: " + lastErrorText();
  client.reset(reinterpret_cast<NativeHandle>(process));

  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return "client token: " + lastErrorText();
  const Token token(rawToken);

  std::string sid;
  if (CallerError error = tokenUserSid(token.get(), sid)) return error;
  out.sid = std::move(sid);
  // An empty tokenElevated gives false. The token is closed on return, so the hook may use the
  // handle only during the call.
  out.elevated = tokenElevated && tokenElevated(reinterpret_cast<std::intptr_t>(token.get()));
  out.process = client.get();
  out.pipe = conn;
  out.pid = static_cast<std::int64_t>(pid);
  return std::nullopt;
}

CallerError connectedPeer(NativeHandle conn, const ConnectionAccount&, OwnedHandle& client,
                          peer& out) {
  // The process is opened with the identity: a pipe names its client by process id only.
  return connectedPeer(conn, client, out);
}

// There is nothing left to open, since connectedPeer already did it; a caller without a process is
// an error.
CallerError openPeerProcess(NativeHandle, OwnedHandle&, peer& caller) {
  return caller.process == invalidHandle ? CallerError("client process unknown") : std::nullopt;
}

CallerError peerProfile(peer& caller) {
  // The profile of the process's token: the connection holds the process open.
  if (caller.process == invalidHandle) return "client profile: client process unknown";
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(handleOf(caller.process), TOKEN_QUERY, &rawToken)) {
    return "client profile: " + lastErrorText();
  }
  const Token token(rawToken);
  DWORD size = 0;
  // The first call has no buffer and is expected to fail; it only sets size, which includes the
  // terminator. A size still at 0 means a real failure.
  GetUserProfileDirectoryW(token.get(), nullptr, &size);
  std::wstring profile(size > 0 ? size : 1, L'\0');
  if (size == 0 || !GetUserProfileDirectoryW(token.get(), profile.data(), &size)) {
    return "client profile: " + lastErrorText();
  }
  caller.home = narrowText(profile.c_str(), static_cast<int>(wcslen(profile.c_str())));
  return std::nullopt;
}

CallerError openProcess(std::int64_t pid, OwnedHandle& process) {
  // A larger number would be cut by the cast and could name another process: 4294967297 would
  // become 1.
  if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) return "no such process";
  const HANDLE opened =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (opened == nullptr) return "open client process: " + lastErrorText();
  process.reset(reinterpret_cast<NativeHandle>(opened));
  return std::nullopt;
}

// Windows has no user or pid namespaces of the Linux kind, so no process is foreign.
CallerError checkNamespaces(NativeHandle, std::int64_t, bool, bool& foreign, NamespaceQuery) {
  foreign = false;
  return std::nullopt;
}

// A process handle is signalled when its process ends, so a zero wait that times out means it
// still runs. A failed wait counts as not running.
bool processRunning(NativeHandle process) {
  return WaitForSingleObject(handleOf(process), 0) == WAIT_TIMEOUT;
}

// Peeking at zero bytes leaves waiting data in the pipe; only the success of the call matters.
bool systemClientConnected(NativeHandle pipe) {
  DWORD available = 0;
  return PeekNamedPipe(handleOf(pipe), nullptr, 0, nullptr, &available, nullptr) != 0;
}

// A token that cannot be queried counts as not elevated.
bool systemTokenElevated(std::intptr_t token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(reinterpret_cast<HANDLE>(token), TokenElevation, &elevation,
                           sizeof elevation, &size)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

CallerError imagePath(NativeHandle process, std::string& image) {
  // size goes in as the capacity and comes back as the length without the terminator, so
  // narrowText gets exactly the path.
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(handleOf(process), 0, buffer.data(), &size)) {
    return "client image: " + lastErrorText();
  }
  image = narrowText(buffer.data(), static_cast<int>(size));
  return std::nullopt;
}

}  // namespace qox::helper
