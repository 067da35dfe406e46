// The helper's named-pipe server and the app's pipe client over real named pipes: the reply
// table, the first-instance rule against a squatter, the caller check through the client's
// process id and image, and the client's check of who serves the pipe.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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

std::string uniquePipe(const char* what) {
  return "\\\\.\\pipe\\qox-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

// The helper's server on its own thread, closed and joined with the object. Under Wine every
// token is elevated, which would admit every caller without an image check: the caller check
// is made to see unelevated callers, as a standard user's app is.
class ServedPipe {
 public:
  explicit ServedPipe(const std::string& name) : _name(name) {
    tokenElevated = [](std::intptr_t) { return false; };
    setLogSink([this](std::string_view line) {
      const std::lock_guard lock(_mu);
      _log += std::string(line) + "\n";
    });
    _error = pipeListener::listenPipe(name, _listener);
    if (!_error) _serving = std::thread([this] { serve(*_listener, _runner); });
  }
  ~ServedPipe() {
    if (_listener) _listener->Close();
    if (_serving.joinable()) _serving.join();
    setLogSink({});
    tokenElevated = systemTokenElevated;
    installedAppPath.clear();
  }
  const PipeError& error() const { return _error; }
  std::string log() {
    const std::lock_guard lock(_mu);
    return _log;
  }

 private:
  std::string _name;
  IdleRunner _runner;
  std::unique_ptr<pipeListener> _listener;
  PipeError _error;
  std::thread _serving;
  std::mutex _mu;
  std::string _log;
};

// Writes the bytes on one connection and reads until as many replies as lines were written, or
// until the helper closes the connection. Waits a little for an instance, as a client does
// while the helper makes the next one.
std::string talk(const std::string& name, const std::string& bytes) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(win::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (pipe == INVALID_HANDLE_VALUE)
    return "(no pipe: error " + std::to_string(GetLastError()) + ")";
  const std::string replies = win::requestAndReplies(pipe, bytes);
  CloseHandle(pipe);
  return replies;
}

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
            refused("update: the release check is not part of this build"));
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
  const HANDLE pipe = CreateFileW(win::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The client's own handle reads the pipe's security: interactive users may read and write but
  // not create instances of their own.
  const std::string security = win::securityText(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION);
  EXPECT_EQ(security, "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
  // A client that says nothing and leaves. It stays a moment: Wine's ConnectNamedPipe waits for
  // ever on an instance whose client came and went before the wait began, where Windows answers
  // ERROR_NO_DATA.
  Sleep(100);
  CloseHandle(pipe);
  EXPECT_EQ(talk(name, "{\"op\":\"status\"}\n"), idle) << "served on after a silent client";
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

std::string uniquePipe(const char* what) {
  return "\\\\.\\pipe\\qox-test-client-" + std::string(what) + "-" +
         std::to_string(GetCurrentProcessId());
}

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

TEST(HelperPipeWin, ATrustedPipeCarriesTheRequestAndItsReply) {
  const std::string name = uniquePipe("exchange");
  OwnedPipe server(name, L"O:SYD:(A;;GA;;;WD)");
  if (!server.made() && server.error() == ERROR_INVALID_OWNER) {
    GTEST_SKIP() << "only a process that may name LocalSystem as owner makes such a pipe";
  }
  ASSERT_TRUE(server.made());
  std::string request;
  std::thread serving([&] {
    if (!ConnectNamedPipe(server.handle(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      return;
    }
    char buffer[256];
    DWORD got = 0;
    if (ReadFile(server.handle(), buffer, sizeof buffer, &got, nullptr))
      request.assign(buffer, got);
    const std::string reply = "{\"ok\":true}\n";
    DWORD written = 0;
    WriteFile(server.handle(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    FlushFileBuffers(server.handle());
  });
  HelperPipe pipe = HelperPipe::open({name, 0});
  ASSERT_TRUE(pipe.isOpen()) << pipe.failure();
  EXPECT_TRUE(pipe.writeLine("{\"op\":\"status\"}\n"));
  EXPECT_EQ(pipe.readReply(), "{\"ok\":true}\n");
  serving.join();
  EXPECT_EQ(request, "{\"op\":\"status\"}\n");
}

}  // namespace
}  // namespace qox::core
