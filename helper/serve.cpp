#include "helper/serve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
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

// The tasks that serve connections. A connection goes to an idle worker thread when one
// waits, so a client's request does not wait for a new thread to be made and scheduled; a new
// worker is started only when all are busy, and at most maxIdleWorkers stay waiting after a
// burst. end() ends the connections still served and waits for every worker.
class Workers {
 public:
  explicit Workers(runner& engine) : _engine(engine) {}

  // False when no worker could be started (the connection is then closed).
  bool add(std::unique_ptr<pipeConn> conn) {
    std::unique_lock lock(_mu);
    _live.insert(conn.get());
    _queue.push_back(std::move(conn));
    // A woken worker may not have taken its connection yet: each queued connection needs a
    // waiting worker of its own, or it would wait behind one that is never going to end.
    if (_queue.size() <= static_cast<std::size_t>(_idle)) {
      _wake.notify_one();
      return true;
    }
    ++_threads;
    try {
      std::thread(&Workers::work, this).detach();
    } catch (const std::system_error&) {
      --_threads;
      _live.erase(_queue.back().get());
      _queue.pop_back();
      return false;
    }
    return true;
  }

  void end() {
    std::unique_lock lock(_mu);
    _ending = true;
    for (pipeConn* conn : _live) conn->Interrupt();
    _wake.notify_all();
    _done.wait(lock, [&] { return _threads == 0; });
  }

 private:
  static constexpr int maxIdleWorkers = 4;

  void work() {
    std::unique_lock lock(_mu);
    for (;;) {
      if (!_queue.empty()) {
        std::unique_ptr<pipeConn> conn = std::move(_queue.front());
        _queue.pop_front();
        if (_ending) conn->Interrupt();
        lock.unlock();
        handle(*conn, _engine);
        lock.lock();
        _live.erase(conn.get());
        continue;
      }
      if (_ending || _idle >= maxIdleWorkers) break;
      ++_idle;
      _wake.wait(lock, [&] { return !_queue.empty() || _ending; });
      --_idle;
    }
    if (--_threads == 0) _done.notify_all();
  }

  runner& _engine;
  std::mutex _mu;
  std::condition_variable _wake;
  std::condition_variable _done;
  std::deque<std::unique_ptr<pipeConn>> _queue;  // accepted, not yet taken by a worker
  std::set<pipeConn*> _live;                     // accepted and not yet closed
  int _idle = 0;
  int _threads = 0;
  bool _ending = false;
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
  Workers workers(engine);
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
    if (!workers.add(std::move(conn))) logLine("serve: no thread for the connection");
  }
  workers.end();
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
