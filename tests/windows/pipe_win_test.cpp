// The helper's named-pipe server and the app's pipe client over real named pipes: the reply
// table, the first-instance rule against a squatter, the caller check through the client's
// process id and image, the request deadline, the per-user connection limit, the end of
// serving, and the client's check of who serves the pipe and its wait for the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "helper/caller_identity.h"
#include "helper/helper_log.h"
#include "helper/pipe_listener.h"
#include "helper/serve.h"
#include "qox/build_settings.h"
#include "tests/helper/idle_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"
#include "windows_engine/helper_pipe.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

const std::string idle = idleStatusReply();

std::string refused(const std::string& error) {
  return R"({"ok":false,"running":false,"pid":0,"error":")" + error + "\"}\n";
}

using win::uniquePipe;

// The helper's server on its own thread, closed and joined with the object. Under Wine every
// token is elevated, which would admit every caller without an image check: the caller check
// is made to see unelevated callers, as a standard user's app is.
// beforeServing runs once the pipe exists, before the accept loop starts.
class ServedPipe {
 public:
  explicit ServedPipe(const std::string& name, ServeLimits limits = {},
                      const std::function<void()>& beforeServing = {})
      : _name(name) {
    tokenElevated = [](std::intptr_t) { return false; };
    setLogSink([this](std::string_view line) {
      const std::lock_guard lock(_mu);
      _log += std::string(line) + "\n";
    });
    _error = pipeListener::listenPipe(name, _listener);
    if (_error) return;
    if (beforeServing) beforeServing();
    // Every refusal written, whatever earlier tests of this program logged.
    if (limits.refusals == nullptr) limits.refusals = &_everyRefusal;
    _serving = std::thread([this, limits] {
      serve(*_listener, _runner, limits);
      _ended = true;
    });
  }
  ~ServedPipe() {
    stop();
    setLogSink({});
    tokenElevated = systemTokenElevated;
    installedAppPath.clear();
  }
  // Closes the listener and gives how long serving then took to end; ends the test program
  // when serving did not end within the limit.
  std::chrono::milliseconds stop(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!_serving.joinable()) return std::chrono::milliseconds(0);
    const auto closed = std::chrono::steady_clock::now();
    _listener->Close();
    const bool ended = win::eventually([&] { return _ended.load(); }, limit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    if (!ended) {
      // Waiting on would hang the program until CTest kills it, with no word of the reason.
      std::fprintf(stderr, "serving did not end within %lld ms of the close\n",
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    _serving.join();
    return took;
  }
  const PipeError& error() const { return _error; }
  std::string log() {
    const std::lock_guard lock(_mu);
    return _log;
  }

 private:
  std::string _name;
  RefusalLimiter _everyRefusal{[](std::string_view line) { logLine(line); },
                               RefusalLimiter::Clock::now, std::chrono::milliseconds(0)};
  IdleRunner _runner;
  std::unique_ptr<pipeListener> _listener;
  PipeError _error;
  std::thread _serving;
  std::atomic<bool> _ended = false;
  std::mutex _mu;
  std::string _log;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Opens the pipe, waiting a little while every instance is busy (the server makes the next one
// once it has taken a client).
HANDLE openClient(const std::string& name, DWORD flags = 0) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(win::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, flags, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
  }
  return pipe;
}

// Writes the bytes on one connection and reads until as many replies as lines were written, or
// until the helper closes the connection. Waits a little for an instance, as a client does
// while the helper makes the next one.
std::string talk(const std::string& name, const std::string& bytes) {
  const HANDLE pipe = openClient(name);
  if (pipe == INVALID_HANDLE_VALUE)
    return "(no pipe: error " + std::to_string(GetLastError()) + ")";
  const std::string replies = win::requestAndReplies(pipe, bytes);
  CloseHandle(pipe);
  return replies;
}

const std::string statusLine = "{\"op\":\"status\"}\n";

// A client whose every wait is bounded: its pipe is opened overlapped, so a read ends at its
// limit whatever the server does.
class BoundedClient {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BoundedClient(const std::string& name) {
    _pipe = openClient(name, FILE_FLAG_OVERLAPPED);
    _event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    _opened = Clock::now();
  }
  BoundedClient(const BoundedClient&) = delete;
  BoundedClient& operator=(const BoundedClient&) = delete;
  ~BoundedClient() {
    if (_pipe != INVALID_HANDLE_VALUE) CloseHandle(_pipe);
    CloseHandle(_event);
  }

  bool connected() const { return _pipe != INVALID_HANDLE_VALUE; }
  Clock::time_point opened() const { return _opened; }

  // All of bytes, within limit.
  bool write(std::string_view bytes,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!finish(
              WriteFile(_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, prepare()),
              limit, n) ||
          n == 0) {
        return false;
      }
      bytes.remove_prefix(n);
    }
    return true;
  }

  // What the server sends until it has sent `lines` line feeds (0: until it ends the
  // connection) or limit passes. closed: the server ended the connection.
  std::string read(std::chrono::milliseconds limit, bool& closed, std::size_t lines = 0) {
    closed = false;
    std::string got;
    const auto end = Clock::now() + limit;
    char buffer[4096];
    while (lines == 0 ||
           static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      DWORD n = 0;
      if (left.count() <= 0 ||
          !finish(ReadFile(_pipe, buffer, sizeof buffer, nullptr, prepare()), left, n)) {
        closed = _lastError == ERROR_BROKEN_PIPE || _lastError == ERROR_PIPE_NOT_CONNECTED;
        break;
      }
      got.append(buffer, n);
    }
    return got;
  }

 private:
  OVERLAPPED* prepare() {
    _pending = OVERLAPPED{};
    _pending.hEvent = _event;
    ResetEvent(_event);
    return &_pending;
  }
  // Waits for the operation started with prepare(); on time-out it is cancelled.
  bool finish(BOOL started, std::chrono::milliseconds limit, DWORD& n) {
    _lastError = ERROR_SUCCESS;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      _lastError = GetLastError();
      return false;
    }
    if (WaitForSingleObject(_event, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
      CancelIoEx(_pipe, &_pending);
    }
    if (!GetOverlappedResult(_pipe, &_pending, &n, TRUE)) {
      _lastError = GetLastError();
      return false;
    }
    return true;
  }

  HANDLE _pipe = INVALID_HANDLE_VALUE;
  HANDLE _event = nullptr;
  OVERLAPPED _pending{};
  DWORD _lastError = ERROR_SUCCESS;
  Clock::time_point _opened;
};

TEST(PipeServerWin, EveryRequestGetsItsReplyFromTheTable) {
  const std::string name = uniquePipe("table");
  ServedPipe served(name);
  ASSERT_EQ(served.error(), std::nullopt);
  const std::string notTheApp = refused("client is not the QOX app");
  const std::string longStatus = [] {
    std::string line = R"({"op":"status","pad":")";
    line += std::string(maxRequestLine - line.size() - 2, 'a') + "\"}";
    return line;
  }();
  ASSERT_EQ(longStatus.size(), maxRequestLine);
  struct Case {
    std::string sent;
    std::string replies;
  };
  const std::vector<Case> cases = {
      {"{\"op\":\"status\"}\n", idle},
      {"{\"OP\":\"status\"}\r\n", idle},
      {"{\"op\":\"Status\"}\n", refused("unknown op")},
      {"null\n", refused("unknown op")},
      {"\n", refused("bad request")},
      {"   \n", refused("bad request")},
      // The caller is this test program, not the app: every checked operation is refused.
      {"{\"op\":\"start\"}\n", notTheApp},
      {"{\"op\":\"stop\"}\n", notTheApp},
      {"{\"op\":\"update\",\"envelope\":{},\"path\":\"C:\\\\x\"}\n", notTheApp},
      // Several requests at once are answered in order.
      {"{\"op\":\"status\"}\n{\"op\":\"nope\"}\n{\"op\":\"status\"}\n",
       idle + refused("unknown op") + idle},
      {longStatus + "\n", idle},
      // One byte too long: the connection ends without a reply.
      {"x" + longStatus + "\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talk(name, c.sent), c.replies) << c.sent.substr(0, 80);
  }
  EXPECT_NE(served.log().find("start refused: image "), std::string::npos) << served.log();
}

// The app's stand-in program under a name of its own in a fake install folder.
class CallerCheckWin : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "helper");
    for (const char* image : {"QOX.exe", "other.exe"}) {
      fs::copy_file(win::programFolder() / "qox_win_pipe_client.exe", temp.path() / image);
    }
  }
  std::string ask(const std::string& image, const std::string& name, const std::string& line) {
    const fs::path out = temp.path() / (image + ".reply");
    std::error_code ignored;
    fs::remove(out, ignored);
    EXPECT_EQ(win::run(temp.path() / image, {win::wide(name), win::wide(line), out.wstring()}), 0);
    std::ifstream in(out, std::ios::binary);
    std::ostringstream reply;
    reply << in.rdbuf();
    return reply.str();
  }
};

TEST_F(CallerCheckWin, OnlyTheInstalledAppByItsImagePathMayUseTheCheckedOperations) {
  const std::string name = uniquePipe("caller");
  ServedPipe served(name);
  ASSERT_EQ(served.error(), std::nullopt);
  const std::string app = (temp.path() / "QOX.exe").string();
  struct Case {
    std::string installed;  // what the helper expects
    std::string image;      // who asks
    std::string reply;
  };
  const std::string ok = R"({"ok":true,"running":false,"pid":0,"error":""})"
                         "\n";
  std::string upper = app;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {app, "QOX.exe", ok},
      {upper, "QOX.exe", ok},  // paths compare ignoring case
      {app, "other.exe", refused("client is not the QOX app")},
      {"", "QOX.exe", refused("client is not the QOX app")},  // nothing installed yet
  };
  for (const Case& c : cases) {
    installedAppPath = c.installed;
    EXPECT_EQ(ask(c.image, name, "{\"op\":\"stop\"}"), c.reply)
        << c.image << " for " << c.installed;
  }
  const std::string other = (temp.path() / "other.exe").string();
  auto quoted = [](std::string path) {
    std::string out = "\"";
    for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
  };
  EXPECT_NE(served.log().find("stop refused: image " + quoted(other) + " is not " + quoted(app)),
            std::string::npos)
      << served.log();

  // An admitted caller gets past the check to the operation itself.
  installedAppPath = app;
  EXPECT_EQ(ask("QOX.exe", name, "{\"op\":\"start\"}"), refused("bad request"));
  EXPECT_EQ(ask("QOX.exe", name, "{\"op\":\"update\",\"envelope\":{},\"path\":\"C:\\\\x\"}"),
            refused("update refused: malformed release document"));
  EXPECT_EQ(ask("other.exe", name, "{\"op\":\"status\"}"), idle) << "status is open to everyone";
}

TEST(PipeServerWin, ASquattedNameIsRefusedAtStart_SkippedUnderWine) {
  const std::string name = uniquePipe("squatted");
  // Someone else serves the name first.
  const HANDLE squatter =
      CreateNamedPipeW(win::wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  std::unique_ptr<pipeListener> listener;
  const PipeError error = pipeListener::listenPipe(name, listener);
  CloseHandle(squatter);
  if (win::underWine() && !error) {
    GTEST_SKIP() << "Wine does not honour FILE_FLAG_FIRST_PIPE_INSTANCE: an instance is made "
                    "beside the squatter's";
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("create pipe: ", 0), 0u) << *error;
  EXPECT_EQ(listener, nullptr);
}

TEST(PipeServerWin, ThePipeAdmitsSystemAdministratorsAndInteractiveUsersOnly) {
  const std::string name = uniquePipe("security");
  ServedPipe served(name);
  ASSERT_EQ(served.error(), std::nullopt);
  ASSERT_EQ(talk(name, "{\"op\":\"status\"}\n"), idle);
  // The next instance may not be made yet: wait for it as a client does.
  const HANDLE pipe = openClient(name);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The client's own handle reads the pipe's security: owned by the Administrators, as the app
  // requires; interactive users may read and write but not create instances of their own.
  const std::string security = win::securityText(pipe, SE_KERNEL_OBJECT);
  EXPECT_EQ(security, "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
  // A client that says nothing and leaves.
  CloseHandle(pipe);
  EXPECT_EQ(talk(name, "{\"op\":\"status\"}\n"), idle) << "served on after a silent client";
}

TEST(PipeServerWin, AClientThatLeftBeforeItsInstanceWaitedIsPassedOverQuietly) {
  const std::string name = uniquePipe("left");
  // The client takes the instance the listener made and leaves before the accept loop waits on
  // it: the system then answers the wait with ERROR_NO_DATA.
  ServedPipe served(name, {}, [&] {
    const HANDLE client = CreateFileW(win::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
  });
  ASSERT_EQ(served.error(), std::nullopt);
  EXPECT_EQ(talk(name, statusLine), idle);
  EXPECT_EQ(served.log().find("serve: "), std::string::npos) << served.log();
}

TEST(PipeServerWin, AClientWithoutACompleteLineIsClosedAtTheDeadlineWhileOthersAreAnswered) {
  using namespace std::chrono_literals;
  constexpr auto deadline = 1000ms;
  const std::string name = uniquePipe("deadline");
  ServedPipe served(name, {deadline, 16});
  ASSERT_EQ(served.error(), std::nullopt);
  struct Case {
    const char* what;
    std::string sent;
    std::string replies;
    bool readsLate = false;  // reads only once the deadline has passed
  };
  const std::vector<Case> cases = {
      {"nothing", "", ""},
      {"part of a line", "{\"op\":\"sta", ""},
      // The deadline of a later line counts from the previous reply.
      {"a line, then part of the next", statusLine + "{\"op\"", idle},
      // A line too long ends the connection, whose close waits for the reply to be read, but
      // not past the deadline: the unread reply is dropped with the client.
      {"a reply left unread", statusLine + std::string(maxRequestLine + 10, 'x'), "", true},
  };
  for (const Case& c : cases) {
    BoundedClient slow(name);
    ASSERT_TRUE(slow.connected()) << c.what;
    ASSERT_TRUE(slow.write(c.sent)) << c.what;
    EXPECT_EQ(talk(name, statusLine), idle) << c.what;
    EXPECT_LT(BoundedClient::Clock::now() - slow.opened(), deadline)
        << c.what << ": another client was answered while this one still had time";
    if (c.readsLate) Sleep(static_cast<DWORD>((deadline + 500ms).count()));
    bool closed = false;
    EXPECT_EQ(slow.read(10s, closed), c.replies) << c.what;
    EXPECT_TRUE(closed) << c.what;
    const auto lasted = BoundedClient::Clock::now() - slow.opened();
    EXPECT_GE(lasted, deadline - 100ms) << c.what << ": not closed before the deadline";
    EXPECT_LT(lasted, deadline + 5s) << c.what;
  }
  EXPECT_EQ(talk(name, statusLine), idle);
}

TEST(PipeServerWin, TheSeventeenthConnectionOfAUserIsClosedAtOnce_AnotherUserSkippedUnderWine) {
  using namespace std::chrono_literals;
  const std::string name = uniquePipe("per-user");
  const ServeLimits limits;  // a request deadline of 10 s, 16 connections a user
  ASSERT_EQ(limits.connectionsPerUser, 16);
  ServedPipe served(name, limits);
  ASSERT_EQ(served.error(), std::nullopt);
  std::vector<std::unique_ptr<BoundedClient>> held;
  for (int i = 0; i < limits.connectionsPerUser; ++i) {
    held.push_back(std::make_unique<BoundedClient>(name));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  // Each further connection is ended at once, long before the request deadline, unanswered.
  for (int extra = 0; extra < 2; ++extra) {
    BoundedClient over(name);
    ASSERT_TRUE(over.connected()) << extra;
    over.write(statusLine);
    bool closed = false;
    EXPECT_EQ(over.read(5s, closed), "") << extra;
    EXPECT_TRUE(closed) << extra;
  }
  // The connections held are served.
  for (auto& client : held) {
    ASSERT_TRUE(client->write(statusLine));
    bool closed = false;
    EXPECT_EQ(client->read(5s, closed, 1), idle);
  }
  const std::string flood =
      "serve: " + win::currentUserSid() + " holds 16 connections; " + "further ones are refused";
  EXPECT_EQ(occurrences(served.log(), flood), 1u) << served.log();
  // One connection given back: the user's next one is served.
  held.pop_back();
  EXPECT_TRUE(win::eventually([&] { return talk(name, statusLine) == idle; }, 5s));
  if (win::underWine()) {
    GTEST_SKIP() << "Wine runs every process as one user, so no other user's connection can be "
                    "shown served beside a full count";
  }
}

TEST(PipeServerWin, ClosingTheListenerEndsServingPromptly) {
  using namespace std::chrono_literals;
  const std::string tooLong = statusLine + std::string(maxRequestLine + 10, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> clients;  // what each client connected at the close has sent
  };
  const std::vector<Case> cases = {
      {"no client", {}},
      {"a silent client and one with part of a line", {"", "{\"op\":"}},
      {"an answered client", {statusLine}},
      // Its reply is never read, and its line ends the connection: the close waits for the
      // reply to be read.
      {"a client that reads no reply", {tooLong}},
  };
  for (const Case& c : cases) {
    const std::string name = uniquePipe("close");
    ServedPipe served(name, {30s, 16});
    ASSERT_EQ(served.error(), std::nullopt);
    std::vector<std::unique_ptr<BoundedClient>> clients;
    for (const std::string& sent : c.clients) {
      clients.push_back(std::make_unique<BoundedClient>(name));
      ASSERT_TRUE(clients.back()->connected()) << c.what;
      ASSERT_TRUE(clients.back()->write(sent)) << c.what;
    }
    // Every connection is with its task.
    EXPECT_EQ(talk(name, statusLine), idle) << c.what;
    EXPECT_LT(served.stop(5s), 2s) << c.what;
    for (auto& client : clients) {
      bool closed = false;
      client->read(1s, closed);
      EXPECT_TRUE(closed) << c.what;
    }
  }
}

}  // namespace
}  // namespace qox::helper

namespace qox::core {
namespace {

namespace win = qox::testing::win;

// A server of the pipe's name whose pipe object has the owner the SDDL names.
class OwnedPipe {
 public:
  OwnedPipe(const std::string& name, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    _pipe = CreateNamedPipeW(win::wide(name).c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, &attributes);
    _error = GetLastError();
    LocalFree(descriptor);
  }
  ~OwnedPipe() {
    if (_pipe != INVALID_HANDLE_VALUE) CloseHandle(_pipe);
  }
  bool made() const { return _pipe != INVALID_HANDLE_VALUE; }
  DWORD error() const { return _error; }
  HANDLE handle() const { return _pipe; }

 private:
  HANDLE _pipe = INVALID_HANDLE_VALUE;
  DWORD _error = 0;
};

// The client's pipes are named apart from the server tests' above.
std::string uniquePipe(const char* what) { return win::uniquePipe("client-" + std::string(what)); }

TEST(HelperPipeWin, TheClientTrustsOnlyAPipeOfLocalSystemOrTheAdministrators) {
  const std::string user = win::currentUserSid();
  struct Case {
    const char* what;
    std::wstring sddl;
    HelperPipe::Outcome outcome;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"system", L"O:SYD:(A;;GA;;;WD)", HelperPipe::Outcome::open, ""},
      {"administrators", L"O:BAD:(A;;GA;;;WD)", HelperPipe::Outcome::open, ""},
      {"user", win::wide("O:" + user + "D:(A;;GA;;;WD)"), HelperPipe::Outcome::untrusted,
       "the pipe belongs to " + user + ", not to LocalSystem or the Administrators"},
  };
  for (const Case& c : cases) {
    const std::string name = uniquePipe(c.what);
    OwnedPipe server(name, c.sddl.c_str());
    if (!server.made() && server.error() == ERROR_INVALID_OWNER) {
      // Only a process that may name that owner makes such a pipe (Windows: an elevated one).
      continue;
    }
    ASSERT_TRUE(server.made()) << c.what << " " << server.error();
    HelperPipe pipe = HelperPipe::open({name, 0});
    EXPECT_EQ(pipe.outcome(), c.outcome) << c.what << ": " << pipe.failure();
    EXPECT_EQ(pipe.failure(), c.failure) << c.what;
  }
  HelperPipe absent = HelperPipe::open({uniquePipe("absent"), 0});
  EXPECT_EQ(absent.outcome(), HelperPipe::Outcome::absent);
}

// Serves one client of the pipe on a thread: takes its connection, reads one request into
// request, writes reply, then waits until the client has read it, or, given hold, keeps the
// connection open until hold is set.
std::thread serveOneExchange(HANDLE pipe, std::string reply, std::string& request,
                             HANDLE hold = nullptr) {
  return std::thread([pipe, reply = std::move(reply), &request, hold] {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[256];
    DWORD got = 0;
    if (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) request.assign(buffer, got);
    DWORD written = 0;
    if (!reply.empty()) {
      WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    }
    if (hold == nullptr) {
      FlushFileBuffers(pipe);
    } else {
      WaitForSingleObject(hold, 30000);
    }
  });
}

TEST(HelperPipeWin, ATrustedPipeCarriesTheRequestAndItsReply) {
  const std::string name = uniquePipe("exchange");
  OwnedPipe server(name, L"O:SYD:(A;;GA;;;WD)");
  if (!server.made() && server.error() == ERROR_INVALID_OWNER) {
    GTEST_SKIP() << "only a process that may name LocalSystem as owner makes such a pipe";
  }
  ASSERT_TRUE(server.made());
  std::string request;
  std::thread serving = serveOneExchange(server.handle(), "{\"ok\":true}\n", request);
  HelperPipe pipe = HelperPipe::open({name, 0});
  ASSERT_TRUE(pipe.isOpen()) << pipe.failure();
  const HelperPipe::Exchange exchange =
      pipe.exchange("{\"op\":\"status\"}\n", std::chrono::seconds(10));
  EXPECT_EQ(exchange.failure, nullptr);
  EXPECT_EQ(exchange.reply, "{\"ok\":true}\n");
  serving.join();
  EXPECT_EQ(request, "{\"op\":\"status\"}\n");
}

TEST(HelperPipeWin, AServerThatNeverAnswersEndsTheWaitAtTheReplyLimitAsNoAnswer) {
  using namespace std::chrono_literals;
  constexpr auto limit = 300ms;
  struct Case {
    const char* what;
    std::string sent;  // by the server, which then holds the connection open
  };
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"a reply begun but never ended", "{\"ok\":true"},
  };
  for (const Case& c : cases) {
    const std::string name = uniquePipe("silent");
    OwnedPipe server(name, L"O:SYD:(A;;GA;;;WD)");
    if (!server.made() && server.error() == ERROR_INVALID_OWNER) {
      GTEST_SKIP() << "only a process that may name LocalSystem as owner makes such a pipe";
    }
    ASSERT_TRUE(server.made());
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string request;
    std::thread serving = serveOneExchange(server.handle(), c.sent, request, release);
    HelperPipe pipe = HelperPipe::open({name, 0});
    ASSERT_TRUE(pipe.isOpen()) << pipe.failure();
    const auto sent = std::chrono::steady_clock::now();
    const HelperPipe::Exchange exchange = pipe.exchange("{\"op\":\"status\"}\n", limit);
    const auto waited = std::chrono::steady_clock::now() - sent;
    SetEvent(release);
    serving.join();
    CloseHandle(release);
    ASSERT_NE(exchange.failure, nullptr) << c.what;
    EXPECT_EQ(std::string(exchange.failure), "the QOX helper did not answer") << c.what;
    EXPECT_EQ(exchange.reply, c.sent) << c.what;
    EXPECT_GE(waited, limit - 20ms) << c.what;
    EXPECT_LT(waited, 5s) << c.what;
    EXPECT_EQ(request, "{\"op\":\"status\"}\n") << c.what << ": the request was sent";
  }
}

// The app gives up on a request while its worker still waits for the reply: the abort, from
// another thread, ends that wait at once, long before the worker's own limit.
TEST(HelperPipeWin, AnAbortFromAnotherThreadEndsTheWaitAtOnce) {
  using namespace std::chrono_literals;
  const std::string name = uniquePipe("aborted");
  OwnedPipe server(name, L"O:SYD:(A;;GA;;;WD)");
  if (!server.made() && server.error() == ERROR_INVALID_OWNER) {
    GTEST_SKIP() << "only a process that may name LocalSystem as owner makes such a pipe";
  }
  ASSERT_TRUE(server.made());
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string request;
  std::thread serving = serveOneExchange(server.handle(), "", request, release);
  HelperPipe pipe = HelperPipe::open({name, 0});
  ASSERT_TRUE(pipe.isOpen()) << pipe.failure();
  const auto sent = std::chrono::steady_clock::now();
  std::thread aborting([&pipe] {
    std::this_thread::sleep_for(200ms);
    pipe.abort();
  });
  const HelperPipe::Exchange exchange = pipe.exchange("{\"op\":\"update\"}\n", 60s);
  const auto waited = std::chrono::steady_clock::now() - sent;
  aborting.join();
  SetEvent(release);
  serving.join();
  CloseHandle(release);
  EXPECT_EQ(exchange.failure, nullptr) << "no time limit passed";
  EXPECT_EQ(exchange.reply, "");
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(request, "{\"op\":\"update\"}\n");
}

}  // namespace
}  // namespace qox::core
