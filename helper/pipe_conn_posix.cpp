#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/helper_text.h"
#include "helper/pipe_conn.h"

namespace qox::helper {

namespace {

constexpr const char* kPeerSidPrefix = "S-1-22-1-";

// Milliseconds until the deadline for poll: -1 without one, 0 once it has passed.
int pollTimeout(const std::optional<pipeConn::Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - pipeConn::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

}  // namespace

pipeConn::pipeConn(NativeHandle handle, std::function<void()> onClose, bool credentialsPassed)
    : _handle(handle), _onClose(std::move(onClose)) {
  // Every message then carries its writer's credentials. The listening socket has the option
  // already (the kernel attaches them to what a client writes before the accept, and the
  // accepted socket takes the option over); a connection made elsewhere gets it here, and bytes
  // written before carry a pid of 0.
  if (credentialsPassed) return;
  const int on = 1;
  ::setsockopt(static_cast<int>(_handle), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

pipeConn::~pipeConn() { Close(); }

PipeError pipeConn::Read(char* data, std::size_t size, std::size_t& read) {
  read = 0;
  _sender.reset();
  const int fd = static_cast<int>(_handle);
  // A request is usually there already when the connection is served: it is taken at once,
  // and only a read that finds nothing (or follows a reply) waits first.
  bool wait = _replied;
  _replied = false;
  for (;;) {
    if (wait) {
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, pollTimeout(_deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return "read pipe: " + errnoText(errno);
      }
      if (ready == 0) return std::string(readTimedOut);
    }
    wait = true;
    iovec part{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return "read pipe: " + errnoText(errno);
    }
    read = static_cast<std::size_t>(n);
    MessageSender sender;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
      if (entry->cmsg_level != SOL_SOCKET) continue;
      if (entry->cmsg_type == SCM_CREDENTIALS && entry->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(entry), sizeof cred);
        sender.pid = cred.pid;
        sender.sid = kPeerSidPrefix + std::to_string(cred.uid);
      } else if (entry->cmsg_type == SCM_RIGHTS) {
        // Descriptors a client sent along are never the helper's to keep.
        const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(entry) + i * sizeof(int), sizeof passed);
          if (passed >= 0) ::close(passed);
        }
      }
    }
    if (n > 0) _sender = std::move(sender);
    return std::nullopt;
  }
}

PipeError pipeConn::Write(std::string_view data) {
  _replied = true;
  while (!data.empty()) {
    // MSG_NOSIGNAL: a client that went away is a failed write, not a SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(_handle), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "write pipe: " + errnoText(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void pipeConn::Close() {
  std::function<void()> ended;
  {
    const std::lock_guard lock(_mu);
    if (_closed) return;
    _closed = true;
    // What was written is in the socket already: closing is the flush.
    _client.reset();
    if (_handle != invalidHandle) ::close(static_cast<int>(_handle));
    _handle = invalidHandle;
    ended = std::move(_onClose);
  }
  if (ended) ended();
}

void pipeConn::Interrupt() {
  const std::lock_guard lock(_mu);
  if (!_closed && _handle != invalidHandle) ::shutdown(static_cast<int>(_handle), SHUT_RDWR);
}

}  // namespace qox::helper
