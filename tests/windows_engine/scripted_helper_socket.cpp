/*
 * Plays a scripted server on a thread of its own: run() polls the listener and a wake pipe, and
 * gives each accepted connection to serve(), which reads the request, waits out a hold and sends
 * the chunks. Script and recorded lines are shared with the test thread under _mutex; the hold
 * flag and counters are atomic. The destructor writes to the pipe and joins before it closes the
 * descriptors run() uses.
 */
#include "tests/windows_engine/scripted_helper_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qox::testing {

ScriptedHelperSocket::ScriptedHelperSocket(std::filesystem::path path) : _path(std::move(path)) {
  _listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = _path.string();
  // Equal length is refused too, which leaves room for the terminating zero.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.data(), text.size());
  if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listener, 64) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + text);
  }
  // Started last, so a constructor that throws leaves no thread behind.
  _thread = std::thread([this] { run(); });
}

ScriptedHelperSocket::~ScriptedHelperSocket() {
  (void)!::write(_wake[1], "x", 1);
  _thread.join();
  ::close(_listener);
  ::close(_wake[0]);
  ::close(_wake[1]);
}

void ScriptedHelperSocket::script(std::vector<std::string> chunks, bool keepOpen) {
  std::lock_guard lock(_mutex);
  _chunks = std::move(chunks);
  _keepOpen = keepOpen;
}

void ScriptedHelperSocket::hold() { _held = true; }

void ScriptedHelperSocket::release() { _held = false; }

std::vector<std::string> ScriptedHelperSocket::lines() const {
  std::lock_guard lock(_mutex);
  return _lines;
}

void ScriptedHelperSocket::run() {
  while (true) {
    pollfd waits[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    // Checked before accepting, so waiting clients cannot delay the shutdown.
    if (waits[1].revents != 0) return;
    const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++_connections;
    serve(fd);
    ::close(fd);
  }
}

void ScriptedHelperSocket::serve(int fd) {
  std::string line;
  char byte;
  while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') line.push_back(byte);
  std::vector<std::string> chunks;
  bool keepOpen;
  {
    // Recording and copying under one lock lets script() prepare the next answer while this one
    // plays.
    std::lock_guard lock(_mutex);
    _lines.push_back(line);
    chunks = _chunks;
    keepOpen = _keepOpen;
  }
  while (_held) {
    pollfd closing{fd, POLLIN, 0};
    // The 20 ms timeout makes the loop look at _held again; readable with nothing to read means
    // the client closed.
    if (::poll(&closing, 1, 20) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
      ++_abandoned;
      return;
    }
  }
  for (const auto& chunk : chunks) {
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    // Let the client read this chunk on its own before the next one arrives.
    ::usleep(20000);
  }
  if (keepOpen) {
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ++_abandoned;
  }
}

}  // namespace qox::testing
