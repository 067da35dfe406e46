#include "helper/serve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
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
#include "helper/refusal_limiter.h"

namespace qox::helper {

namespace {

constexpr std::size_t readSize = 4096;

using Clock = std::chrono::steady_clock;

// Refused connections held open, unread, until their time is up, so that a refused client
// cannot come back at once: a client whose connection is closed connects again, and a few
// processes that keep doing so fill the queue of waiting connections, in front of everyone
// else's. Held only where that costs a descriptor and nothing of the limit of connections
// served (Linux), and at most perUser for a user and total for all.
class HeldConnections {
 public:
  HeldConnections(std::chrono::milliseconds time, int perUser, int total)
      : _time(pipeListener::holdsCheaply() ? time : std::chrono::milliseconds(0)),
        _perUser(perUser),
        _total(total) {}

  // Holds conn for the user; false (and conn left as it was) when there is no room.
  bool hold(std::unique_ptr<pipeConn>& conn, const std::string& user, Clock::time_point now) {
    if (_time.count() <= 0 || static_cast<int>(_held.size()) >= _total) return false;
    int& count = _users[user];
    if (count >= _perUser) return false;
    ++count;
    conn->releaseInstance();
    // The client's process is not needed any more.
    conn->client().reset();
    _held.push_back({std::move(conn), now + _time, user});
    return true;
  }

  bool empty() const { return _held.empty(); }
  // When the first held connection's time is up.
  Clock::time_point nextEnd() const { return _held.front().until; }

  // Hands over the connections whose time is up (or all of them), to be closed by the caller
  // outside any lock.
  std::vector<std::unique_ptr<pipeConn>> take(Clock::time_point now, bool all = false) {
    std::vector<std::unique_ptr<pipeConn>> due;
    while (!_held.empty() && (all || _held.front().until <= now)) {
      Held& front = _held.front();
      if (--_users[front.user] <= 0) _users.erase(front.user);
      due.push_back(std::move(front.conn));
      _held.pop_front();
    }
    return due;
  }

  std::chrono::milliseconds time() const { return _time; }

 private:
  struct Held {
    std::unique_ptr<pipeConn> conn;
    Clock::time_point until;
    std::string user;
  };
  const std::chrono::milliseconds _time;
  const int _perUser;
  const int _total;
  std::deque<Held> _held;  // in the order of their end: every one is held as long
  std::map<std::string, int> _users;
};

// The threads that accept and serve: each idle thread waits in Accept itself (on Linux in the
// system's accept, which hands each client to one of them), and the thread that accepts a
// connection serves it, so a request reaches the thread that took its connection without a
// hand-off between threads. A keeper thread starts threads in the background so that
// spareThreads are waiting while others serve: a client never waits for a thread to be started
// for it, as the first one after a burst of another user's connections otherwise would. Only
// when no thread at all is left waiting (or about to) does the one that has just accepted
// start another itself before it serves, so that someone always accepts. A thread that finds
// maxIdle waiting when it has served leaves. Each thread serves one connection at a time and
// nothing else, so threads are bounded by the connections served at once (which the per-user
// and instance limits bound) plus those waiting; a slow client holds up no other. Ends once
// Accept reports the listener closed: the connections still served are ended and every thread
// is waited for.
class Servers {
 public:
  Servers(pipeListener& listener, runner& engine, ServeLimits limits)
      : _listener(listener),
        _engine(engine),
        _limits(limits),
        _perUser(limits.connectionsPerUser),
        _held(limits.refusedHold, limits.refusedHeldPerUser, limits.refusedHeldTotal),
        _refusals(limits.refusals ? *limits.refusals : RefusalLimiter::process()) {}

  // Serves in the calling thread too, until the listener is closed and every thread ended.
  void run() {
    std::unique_lock lock(_mu);
    ++_threads;
    ++_starting;
    // One more waits beside this thread from the start.
    addThread();
    lock.unlock();
    std::thread keeper(&Servers::keep, this);
    work(true);
    lock.lock();
    _done.wait(lock, [&] { return _threads == 0; });
    lock.unlock();
    _keeperWake.notify_all();
    keeper.join();
  }

 private:
  static constexpr int spareThreads = 2;
  static constexpr int maxIdle = 4;

  struct Accepted {
    std::unique_ptr<pipeConn> conn;
    std::optional<ConnectionLimits::Slot> slot;
    ConnectionAccount account;  // the user as the limit counts it
  };

  // A thread's loop; stays is set for the thread of run, which never leaves early.
  void work(bool stays) {
    if (!stays) {
      // The thread's memory arena is taken now rather than by its first client's request.
      void* volatile first = std::malloc(64);
      std::free(first);
    }
    std::chrono::milliseconds pause{0};
    std::unique_lock lock(_mu);
    --_starting;
    for (;;) {
      if (_ending) return leave(lock);
      ++_idle;
      lock.unlock();
      Accepted accepted = acceptOne(pause);
      lock.lock();
      --_idle;
      if (!accepted.conn) {
        // The listener is closed: every connection still served is ended, every one held closed.
        _ending = true;
        _keeperWake.notify_all();
        for (pipeConn* conn : _live) conn->Interrupt();
        auto held = _held.take(Clock::now(), true);
        lock.unlock();
        held.clear();
        lock.lock();
        return leave(lock);
      }
      if (_idle + _starting == 0 && !addThread()) {
        logLine("serve: no thread for the connection");
        lock.unlock();
        accepted = {};  // closed; this thread accepts on
        lock.lock();
        continue;
      }
      if (_idle + _starting < spareThreads) _keeperWake.notify_one();
      _live.insert(accepted.conn.get());
      // Accepted before the listener closed, but counted only now: the thread that saw the
      // close has ended the connections it found, so this one ends here.
      if (_ending) accepted.conn->Interrupt();
      lock.unlock();
      handle(*accepted.conn, _engine, _limits, &accepted.account);
      lock.lock();
      _live.erase(accepted.conn.get());
      lock.unlock();
      accepted = {};  // gives the user's slot back
      lock.lock();
      if (!stays && _idle >= maxIdle) return leave(lock);
    }
  }

  // Under _mu: a new thread that waits in Accept; false when none can be started.
  bool addThread() {
    ++_threads;
    ++_starting;
    try {
      std::thread(&Servers::work, this, false).detach();
    } catch (const std::system_error&) {
      --_threads;
      --_starting;
      return false;
    }
    return true;
  }

  // Until serving ends: starts threads while fewer than spareThreads wait (after one that
  // could not be started, again a little later), and closes each held connection when its
  // time is up.
  void keep() {
    using namespace std::chrono_literals;
    std::unique_lock lock(_mu);
    std::optional<Clock::time_point> retry;
    while (!_ending) {
      const bool fewWaiting = _idle + _starting < spareThreads;
      if (fewWaiting && (!retry || Clock::now() >= *retry)) {
        retry.reset();
        if (!addThread()) retry = Clock::now() + 100ms;
        continue;
      }
      std::optional<Clock::time_point> until = retry;
      if (!_held.empty() && (!until || _held.nextEnd() < *until)) until = _held.nextEnd();
      if (until) {
        _keeperWake.wait_until(lock, *until);
      } else {
        _keeperWake.wait(lock);
      }
      auto due = _held.take(Clock::now());
      if (due.empty()) continue;
      lock.unlock();
      due.clear();
      lock.lock();
    }
  }

  // Under _mu: holds a refused connection, or closes it when there is no room.
  void holdOrClose(std::unique_ptr<pipeConn>& conn, const std::string& user) {
    const bool first = _held.empty();
    if (_held.hold(conn, user, Clock::now())) {
      if (first) _keeperWake.notify_one();
      return;
    }
    conn->Close();
  }

  void leave(std::unique_lock<std::mutex>& lock) {
    if (--_threads == 0) _done.notify_all();
    lock.unlock();
  }

  // The next connection within its user's limit, or none once the listener is closed. pause:
  // the calling thread's wait after failed instances.
  Accepted acceptOne(std::chrono::milliseconds& pause);

  pipeListener& _listener;
  runner& _engine;
  const ServeLimits _limits;
  ConnectionLimits _perUser;
  HeldConnections _held;  // under _mu
  RefusalLimiter& _refusals;
  std::mutex _mu;
  std::condition_variable _done;
  // The keeper's: a thread was taken from those waiting, a first connection held, serving ended.
  std::condition_variable _keeperWake;
  std::set<pipeConn*> _live;  // being served
  int _idle = 0;              // threads waiting in Accept (or about to)
  int _starting = 0;          // threads started that are not waiting yet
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

// Serves one line; false when the reply could not be written. A line that the end of input
// ended rather than a line feed is served to nobody but as a status request: whoever ended
// the input need not be its writer.
bool answer(pipeConn& conn, std::string_view line, runner& engine, peer& connected,
            const std::optional<MessageSender>& writer, bool several, bool unfinished,
            RefusalLog& refusals) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  OwnedHandle writerProcess;
  peer caller;
  bool lookedUp = false;
  // Who sent the line is asked only by the requests that check it.
  const CallerLookup lookup = [&]() -> const peer& {
    if (lookedUp) return caller;
    lookedUp = true;
    // The connecting process, opened when a request of the connection first needs it.
    if (!connected.sid.empty() && connected.refused.empty()) {
      if (CallerError error = openPeerProcess(conn.handle(), conn.client(), connected)) {
        connected.refused = *error;
      }
    }
    requestCaller(connected, writer, several, writerProcess, caller);
    if (unfinished) {
      caller.refused = "request not ended by a line feed";
      caller.process = invalidHandle;
    }
    return caller;
  };
  return !conn.Write(dispatch(line, engine, lookup, refusals).encode());
}

Servers::Accepted Servers::acceptOne(std::chrono::milliseconds& pause) {
  for (;;) {
    std::unique_ptr<pipeConn> conn;
    PipeError error = _listener.Accept(conn);
    if (error && *error == listenerClosed) return {};
    if (error) {
      // Where descriptors run short, the held connections go first.
      std::vector<std::unique_ptr<pipeConn>> held;
      {
        const std::lock_guard lock(_mu);
        held = _held.take(Clock::now(), true);
      }
      held.clear();
      logLine("serve: " + *error);
      pause = nextPause(pause);
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = {};
    ConnectionAccount account;
    // A connection whose user cannot be told counts with the users without an account.
    if (connectionAccount(conn->handle(), account)) account = ConnectionAccount{};
    bool firstRefusal = false;
    std::optional<ConnectionLimits::Slot> slot = _perUser.take(account, firstRefusal);
    if (slot) return {std::move(conn), std::move(slot), account};
    if (firstRefusal) {
      _refusals.log(account.sid, "serve: " + RefusalLimiter::userName(account.sid) +
                                     (account.sid.empty() ? " hold " : " holds ") +
                                     std::to_string(_limits.connectionsPerUser) +
                                     " connections; further ones are refused");
    }
    const std::lock_guard lock(_mu);
    holdOrClose(conn, account.sid);
  }
}

}  // namespace

PipeError serve(pipeListener& listener, runner& engine, ServeLimits limits) {
  Servers(listener, engine, limits).run();
  return std::string(listenerClosed);
}

void handle(pipeConn& conn, runner& engine, const ServeLimits& limits,
            const ConnectionAccount* account) {
  struct CloseAtEnd {
    pipeConn& conn;
    ~CloseAtEnd() { conn.Close(); }
  } closeAtEnd{conn};
  RefusalLimiter& limiter = limits.refusals ? *limits.refusals : RefusalLimiter::process();
  const std::chrono::milliseconds requestDeadline = limits.requestDeadline;
  peer caller;
  // The profile folder is read only by the requests that need it (dispatch), the process only
  // by the checked requests where the connection can give it later.
  const CallerError identity = account
                                   ? connectedPeer(conn.handle(), *account, conn.client(), caller)
                                   : connectedPeer(conn.handle(), conn.client(), caller);
  const std::string user = account ? account->sid : identity ? std::string() : caller.sid;
  // Declared after closeAtEnd: a count of refusals still untold is logged before the close.
  RefusalLog refusals(user, limiter);
  if (identity) {
    // The connection goes on without an identity: status works, every checked request is
    // refused.
    limiter.log(user, "peer identity: " + *identity);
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
                  several, false, refusals)) {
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
    answer(conn, pending.text(), engine, caller, writer, several, true, refusals);
  }
}

}  // namespace qox::helper
