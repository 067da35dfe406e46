#include "helper/serve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "helper/caller_identity.h"
#include "helper/dispatch.h"
#include "helper/helper_log.h"

namespace qox::helper {

namespace {

constexpr std::size_t readSize = 4096;

// The connections being served, so that the end of serving can end them and wait for them.
struct Connections {
  std::mutex mu;
  std::condition_variable idle;
  std::set<pipeConn*> live;  // under mu
};

// While instances keep failing (for example while the system has no descriptors to spare),
// the loop waits a little longer before each new attempt.
std::chrono::milliseconds nextPause(std::chrono::milliseconds pause) {
  using namespace std::chrono_literals;
  return pause == 0ms ? 5ms : std::min<std::chrono::milliseconds>(pause * 2, 1s);
}

// Serves one line; false when the reply could not be written.
bool answer(pipeConn& conn, std::string_view line, runner& engine, const peer& caller) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return !conn.Write(dispatch(line, engine, caller).encode());
}

}  // namespace

PipeError serve(pipeListener& listener, runner& engine) {
  const auto connections = std::make_shared<Connections>();
  std::chrono::milliseconds pause{0};
  for (;;) {
    std::unique_ptr<pipeConn> conn;
    PipeError error = listener.Accept(conn);
    if (error && *error == listenerClosed) break;
    if (error) {
      logLine("serve: " + *error);
      pause = nextPause(pause);
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = {};
    pipeConn* const served = conn.get();
    {
      const std::lock_guard lock(connections->mu);
      connections->live.insert(served);
    }
    try {
      std::thread([connections, &engine, owned = std::move(conn)] {
        handle(*owned, engine);
        const std::lock_guard lock(connections->mu);
        connections->live.erase(owned.get());
        connections->idle.notify_all();
      }).detach();
    } catch (const std::system_error& failure) {
      logLine(std::string("serve: ") + failure.what());
      const std::lock_guard lock(connections->mu);
      connections->live.erase(served);
      // The lambda that owned the connection was destroyed with the failed thread: closed.
    }
  }
  std::unique_lock lock(connections->mu);
  for (pipeConn* conn : connections->live) conn->Interrupt();
  connections->idle.wait(lock, [&] { return connections->live.empty(); });
  return std::string(listenerClosed);
}

void handle(pipeConn& conn, runner& engine) {
  struct CloseAtEnd {
    pipeConn& conn;
    ~CloseAtEnd() { conn.Close(); }
  } closeAtEnd{conn};

  peer caller;
  if (CallerError error = peerIdentity(conn.handle(), conn.client(), caller)) {
    logLine("peer identity: " + *error);
    caller = peer{};
  }

  std::string pending;
  char chunk[readSize];
  for (;;) {
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end - start > maxRequestLine) return;
      if (!answer(conn, std::string_view(pending).substr(start, end - start), engine, caller)) {
        return;
      }
    }
    pending.erase(0, start);
    if (pending.size() > maxRequestLine) return;
    std::size_t read = 0;
    if (conn.Read(chunk, sizeof chunk, read) || read == 0) break;
    pending.append(chunk, read);
  }
  if (!pending.empty()) answer(conn, pending, engine, caller);
}

}  // namespace qox::helper
