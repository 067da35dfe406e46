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
#include <vector>

#include "helper/caller_identity.h"
#include "helper/connection_limits.h"
#include "helper/dispatch.h"
#include "helper/helper_log.h"

namespace qox::helper {

namespace {

constexpr std::size_t readSize = 4096;

// The threads that accept and serve, as leader and followers: one thread at a time (the
// leader) waits in Accept; the thread that accepts a connection serves it itself, after handing
// the lead to a waiting follower (or to a new thread when none waits). A request thus reaches
// the thread that took its connection, without a hand-off between threads, while the next
// client is accepted by another. Each thread serves one connection at a time and nothing else,
// so threads are bounded by the connections served at once (which the per-user and instance
// limits bound) plus the leader and at most maxIdleFollowers waiting; a slow client holds up
// no other. Ends once Accept reports the listener closed: the connections still served are
// ended and every thread is waited for.
class Servers {
 public:
  Servers(pipeListener& listener, runner& engine, ServeLimits limits)
      : _listener(listener),
        _engine(engine),
        _limits(limits),
        _perUser(limits.connectionsPerUser) {}

  // Serves in the calling thread too, until the listener is closed and every thread ended.
  void run() {
    std::unique_lock lock(_mu);
    ++_threads;
    lock.unlock();
    work(true);
    lock.lock();
    _done.wait(lock, [&] { return _threads == 0; });
  }

 private:
  static constexpr int maxIdleFollowers = 4;

  struct Accepted {
    std::unique_ptr<pipeConn> conn;
    std::optional<ConnectionLimits::Slot> slot;
  };

  // The caller's loop; stays is set for the thread of run, which never leaves early.
  void work(bool stays) {
    std::unique_lock lock(_mu);
    for (;;) {
      while (!_ending && _leading) {
        if (!stays && _idle >= maxIdleFollowers) return leave(lock);
        ++_idle;
        _follow.wait(lock, [&] { return _ending || !_leading; });
        --_idle;
      }
      if (_ending) return leave(lock);
      _leading = true;
      lock.unlock();
      Accepted accepted = acceptOne();
      lock.lock();
      _leading = false;
      if (!accepted.conn) {
        // The listener is closed: every connection still served is ended.
        _ending = true;
        for (pipeConn* conn : _live) conn->Interrupt();
        _follow.notify_all();
        return leave(lock);
      }
      if (!handOnTheLead()) {
        logLine("serve: no thread for the connection");
        lock.unlock();
        accepted = {};  // closed; this thread leads on
        lock.lock();
        continue;
      }
      _live.insert(accepted.conn.get());
      lock.unlock();
      handle(*accepted.conn, _engine, _limits.requestDeadline);
      lock.lock();
      _live.erase(accepted.conn.get());
      lock.unlock();
      accepted = {};  // gives the user's slot back
      lock.lock();
    }
  }

  // Under _mu: a follower (or a new thread) takes the lead; false when neither can.
  bool handOnTheLead() {
    if (_idle > 0) {
      _follow.notify_one();
      return true;
    }
    ++_threads;
    try {
      std::thread(&Servers::work, this, false).detach();
    } catch (const std::system_error&) {
      --_threads;
      return false;
    }
    return true;
  }

  void leave(std::unique_lock<std::mutex>& lock) {
    if (--_threads == 0) _done.notify_all();
    lock.unlock();
  }

  // The next connection within its user's limit, or none once the listener is closed.
  Accepted acceptOne();

  pipeListener& _listener;
  runner& _engine;
  const ServeLimits _limits;
  ConnectionLimits _perUser;
  std::chrono::milliseconds _pause{0};  // the leader's only
  std::mutex _mu;
  std::condition_variable _follow;
  std::condition_variable _done;
  std::set<pipeConn*> _live;  // being served
  bool _leading = false;      // a thread is the leader
  int _idle = 0;              // followers waiting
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

Servers::Accepted Servers::acceptOne() {
  for (;;) {
    std::unique_ptr<pipeConn> conn;
    PipeError error = _listener.Accept(conn);
    if (error && *error == listenerClosed) return {};
    if (error) {
      logLine("serve: " + *error);
      _pause = nextPause(_pause);
      std::this_thread::sleep_for(_pause);
      continue;
    }
    _pause = {};
    ConnectionAccount account;
    // A connection whose user cannot be told counts for one unknown user.
    if (connectionAccount(conn->handle(), account)) account = ConnectionAccount{};
    bool firstRefusal = false;
    std::optional<ConnectionLimits::Slot> slot = _perUser.take(account, firstRefusal);
    if (slot) return {std::move(conn), std::move(slot)};
    if (firstRefusal) {
      logLine("serve: " + (account.sid.empty() ? std::string("an unknown user") : account.sid) +
              " holds " + std::to_string(_limits.connectionsPerUser) +
              " connections; further ones are closed at once");
    }
    conn->Close();
  }
}

}  // namespace

PipeError serve(pipeListener& listener, runner& engine, ServeLimits limits) {
  Servers(listener, engine, limits).run();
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
  // The profile folder is read only by the requests that need it (dispatch).
  if (CallerError error = connectedPeer(conn.handle(), conn.client(), caller)) {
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
