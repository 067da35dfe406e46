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
#include <vector>

#include "helper/caller_identity.h"
#include "helper/connection_limits.h"
#include "helper/dispatch.h"
#include "helper/helper_log.h"

namespace qox::helper {

namespace {

constexpr std::size_t readSize = 4096;

// One accepted connection and its place in its user's count.
struct Accepted {
  std::unique_ptr<pipeConn> conn;
  ConnectionLimits::Slot slot;
};

// The tasks that serve connections. A connection goes to an idle worker thread when one
// waits, so a client's request does not wait for a new thread to be made and scheduled; a new
// worker is started only when all are busy, and at most maxIdleWorkers stay waiting after a
// burst. Each worker serves one connection at a time and nothing else, so threads are bounded
// by the connections served at once (which the per-user and instance limits bound). end()
// ends the connections still served and waits for every worker.
class Workers {
 public:
  Workers(runner& engine, std::chrono::milliseconds requestDeadline)
      : _engine(engine), _requestDeadline(requestDeadline) {}

  // False when no worker could be started (the connection is then closed).
  bool add(Accepted accepted) {
    std::unique_lock lock(_mu);
    _live.insert(accepted.conn.get());
    _queue.push_back(std::move(accepted));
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
      _live.erase(_queue.back().conn.get());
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
        Accepted accepted = std::move(_queue.front());
        _queue.pop_front();
        if (_ending) accepted.conn->Interrupt();
        lock.unlock();
        handle(*accepted.conn, _engine, _requestDeadline);
        lock.lock();
        _live.erase(accepted.conn.get());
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
  const std::chrono::milliseconds _requestDeadline;
  std::mutex _mu;
  std::condition_variable _wake;
  std::condition_variable _done;
  std::deque<Accepted> _queue;  // accepted, not yet taken by a worker
  std::set<pipeConn*> _live;    // accepted and not yet closed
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

bool sameSender(const std::optional<MessageSender>& a, const std::optional<MessageSender>& b) {
  if (!a || !b) return !a && !b;
  return a->pid == b->pid && a->sid == b->sid;
}

// The bytes read and not yet served, with the writer of each read's bytes.
class PendingBytes {
 public:
  const std::string& text() const { return _text; }

  void append(const char* data, std::size_t size, const std::optional<MessageSender>& sender) {
    if (size == 0) return;
    if (_pieces.empty() || !sameSender(_pieces.back().sender, sender)) {
      _pieces.push_back({_text.size(), sender});
    }
    _text.append(data, size);
  }

  // The writer of the bytes from begin to end (excluded), or several when they differ.
  std::optional<MessageSender> writer(std::size_t begin, std::size_t end, bool& several) const {
    several = false;
    std::optional<MessageSender> found;
    bool any = false;
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
      const std::size_t from = _pieces[i].begin;
      const std::size_t to = i + 1 < _pieces.size() ? _pieces[i + 1].begin : _text.size();
      if (to <= begin || from >= end) continue;
      if (any && !sameSender(found, _pieces[i].sender)) several = true;
      found = _pieces[i].sender;
      any = true;
    }
    return found;
  }

  // Drops the first count bytes.
  void consume(std::size_t count) {
    if (count == 0) return;
    _text.erase(0, count);
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
      const std::size_t to = i + 1 < _pieces.size() ? _pieces[i + 1].begin : _text.size() + count;
      if (to <= count) continue;
      kept.push_back({_pieces[i].begin > count ? _pieces[i].begin - count : 0, _pieces[i].sender});
    }
    _pieces = std::move(kept);
  }

 private:
  struct Piece {
    std::size_t begin;
    std::optional<MessageSender> sender;
  };
  std::string _text;
  std::vector<Piece> _pieces;
};

// Serves one line; false when the reply could not be written.
bool answer(pipeConn& conn, std::string_view line, runner& engine, const peer& connected,
            const std::optional<MessageSender>& writer, bool several, RefusalLog& refusals) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  OwnedHandle writerProcess;
  peer caller;
  requestCaller(connected, writer, several, writerProcess, caller);
  return !conn.Write(dispatch(line, engine, caller, refusals).encode());
}

}  // namespace

PipeError serve(pipeListener& listener, runner& engine, ServeLimits limits) {
  Workers workers(engine, limits.requestDeadline);
  ConnectionLimits perUser(limits.connectionsPerUser);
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
    ConnectionAccount account;
    // A connection whose user cannot be told counts for one unknown user.
    if (connectionAccount(conn->handle(), account)) account = ConnectionAccount{};
    bool firstRefusal = false;
    std::optional<ConnectionLimits::Slot> slot = perUser.take(account, firstRefusal);
    if (!slot) {
      if (firstRefusal) {
        logLine("serve: " + (account.sid.empty() ? std::string("an unknown user") : account.sid) +
                " holds " + std::to_string(limits.connectionsPerUser) +
                " connections; further ones are closed at once");
      }
      conn->Close();
      continue;
    }
    if (!workers.add({std::move(conn), std::move(*slot)})) {
      logLine("serve: no thread for the connection");
    }
  }
  workers.end();
  return std::string(listenerClosed);
}

void handle(pipeConn& conn, runner& engine, std::chrono::milliseconds requestDeadline) {
  struct CloseAtEnd {
    pipeConn& conn;
    ~CloseAtEnd() { conn.Close(); }
  } closeAtEnd{conn};
  // Declared after closeAtEnd: the count of refusals is logged before the close.
  RefusalLog refusals;

  peer caller;
  if (CallerError error = peerIdentity(conn.handle(), conn.client(), caller)) {
    logLine("peer identity: " + *error);
    caller = peer{};
  }

  conn.setReadDeadline(conn.accepted() + requestDeadline);
  PendingBytes pending;
  char chunk[readSize];
  for (;;) {
    const std::string& text = pending.text();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end - start > maxRequestLine) return;
      bool several = false;
      const auto writer = pending.writer(start, end + 1, several);
      if (!answer(conn, std::string_view(text).substr(start, end - start), engine, caller, writer,
                  several, refusals)) {
        return;
      }
      conn.setReadDeadline(pipeConn::Clock::now() + requestDeadline);
    }
    pending.consume(start);
    if (pending.text().size() > maxRequestLine) return;
    std::size_t read = 0;
    // A line cut short by the deadline or by a failed read is not served, and the client is
    // dropped before the close (which on Windows would wait for it to read the replies).
    if (conn.Read(chunk, sizeof chunk, read)) {
      conn.Interrupt();
      return;
    }
    if (read == 0) break;
    pending.append(chunk, read, conn.lastSender());
  }
  if (!pending.text().empty()) {
    bool several = false;
    const auto writer = pending.writer(0, pending.text().size(), several);
    answer(conn, pending.text(), engine, caller, writer, several, refusals);
  }
}

}  // namespace qox::helper
