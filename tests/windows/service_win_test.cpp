// The helper as a user's machine runs it: the real qox-helper.exe of the build's install layout,
// copied into an install folder beside a program standing in for QOX.exe, made a service with
// sc and run by the service control manager; the app's own pipe client and its engine over the
// service's pipe; the update hand-off to a build of the helper that carries a key made for the
// test, and the app's relaunch through a stand-in PowerShell in the system folder.
//
// Every case installs the service QOXHelper and serves the machine's one helper pipe, and the
// update case replaces PowerShell: they run only in a Wine prefix made for the test run.
#include <windows.h>

#include <userenv.h>

#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/relaunch_command.h"
#include "core/profile/profile_builder.h"
#include "tests/core/update/release_signer.h"
#include "tests/e2e/e2e_catalog.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"
#include "windows_engine/clash_api_settings.h"
#include "windows_engine/helper_pipe.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr wchar_t kService[] = L"QOXHelper";
constexpr const char* kPipe = "\\\\.\\pipe\\qox-helper";

// A handle of the service control manager, closed with the object.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : _handle(handle) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (_handle != nullptr) CloseServiceHandle(_handle);
  }
  SC_HANDLE get() const { return _handle; }

 private:
  SC_HANDLE _handle;
};

ScHandle openService(DWORD access) {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  return ScHandle(manager.get() == nullptr ? nullptr
                                           : OpenServiceW(manager.get(), kService, access));
}

// The service as the service control manager reports it.
struct ServiceView {
  bool exists = false;
  DWORD state = 0;
  DWORD controls = 0;
  DWORD win32Exit = 0;
  DWORD specificExit = 0;
  DWORD pid = 0;
};

ServiceView viewService() {
  const ScHandle service = openService(SERVICE_QUERY_STATUS);
  ServiceView view;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service.get() == nullptr ||
      !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return view;
  }
  view.exists = true;
  view.state = status.dwCurrentState;
  view.controls = status.dwControlsAccepted;
  view.win32Exit = status.dwWin32ExitCode;
  view.specificExit = status.dwServiceSpecificExitCode;
  view.pid = status.dwProcessId;
  return view;
}

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "start pending";
    case SERVICE_STOP_PENDING:
      return "stop pending";
    case SERVICE_RUNNING:
      return "running";
    default:
      return "other";
  }
}

// Polls the service every few milliseconds until done holds (at most limit): the states it went
// through, each change once, as "<state>" or "<state> accepting <controls>".
std::vector<std::string> watchService(const std::function<bool(const ServiceView&)>& done,
                                      ServiceView& last, std::chrono::milliseconds limit = 20s) {
  std::vector<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    last = viewService();
    std::string now = last.exists ? stateName(last.state) : "absent";
    if (last.controls != 0) now += " accepting " + std::to_string(last.controls);
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    if (done(last) || std::chrono::steady_clock::now() > end) return seen;
    Sleep(2);
  }
}

bool stopped(const ServiceView& view) { return !view.exists || view.state == SERVICE_STOPPED; }

const std::string kAcceptsStopAndShutdown =
    std::to_string(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

// The number after "<field> :" in sc's output; -1 when there is none.
long scField(const std::string& output, const std::string& field) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(field + R"(\s*:\s*(\d+))"))) return -1;
  return std::stol(match[1]);
}

// What a service sees as ProgramData: the system's environment, not this program's (Wine gives
// its services C:\users\Public).
fs::path serviceProgramData() {
  void* block = nullptr;
  if (!CreateEnvironmentBlock(&block, nullptr, FALSE)) return {};
  fs::path found;
  for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"ProgramData=", 12) == 0) found = entry + 12;
  }
  DestroyEnvironmentBlock(block);
  return found;
}

fs::path environmentFolder(const wchar_t* name) {
  wchar_t value[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? fs::path(std::wstring(value, n)) : fs::path();
}

fs::path systemFolder() {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  return fs::path(std::wstring(folder, n));
}

// The status reply through the app's own client of the pipe, which first checks who serves it;
// null with the reason when the pipe is not open.
Json helperStatus() {
  core::HelperPipe pipe = core::HelperPipe::open({kPipe, 0});
  if (!pipe.isOpen()) return {{"not open", pipe.failure()}};
  const core::HelperPipe::Exchange exchange = pipe.exchange("{\"op\":\"status\"}\n", 10s);
  return Json::parse(exchange.reply, nullptr, false);
}

class ServiceWin : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    if (!win::underWine()) {
      GTEST_SKIP() << "installs and deletes the service QOXHelper and replaces PowerShell: only "
                      "in a Wine prefix made for the test run";
    }
    removeService();
    install = environmentFolder(L"ProgramFiles") / "QOX service test";
    dataRoot = serviceProgramData() / "QOX";
    ASSERT_FALSE(dataRoot.parent_path().empty());
    std::error_code ignored;
    fs::remove_all(install, ignored);
    fs::remove_all(dataRoot, ignored);
    // The build's helper folder as an installer lays it out: the helper, sing-box beside it and
    // the library they load.
    fs::create_directories(install / "helper");
    const fs::path built = fs::path(qox::testing::inBuild(QOX_HELPER_PROGRAM)).parent_path();
    for (const auto& entry : fs::directory_iterator(built)) {
      if (entry.is_regular_file()) {
        fs::copy_file(entry.path(), install / "helper" / entry.path().filename());
      }
    }
    helper = install / "helper" / "qox-helper.exe";
  }

  void TearDown() override {
    if (!win::underWine()) return;
    removeService();
    std::error_code ignored;
    fs::remove_all(install, ignored);
    fs::remove_all(dataRoot, ignored);
  }

  // Stops and deletes a QOXHelper service left by an earlier run.
  static void removeService() {
    const ScHandle service = openService(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service.get() == nullptr) return;
    SERVICE_STATUS status{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    ServiceView last;
    watchService(stopped, last);
    DeleteService(service.get());
  }

  struct Run {
    long code = -1;
    std::string output;
  };

  // Runs the program to its end with the text as its standard input; its exit code and output.
  Run run(const fs::path& program, const std::vector<std::wstring>& args,
          win::StartOptions options = {}, const std::string& input = "") {
    static int runs = 0;
    const std::string name = "run-" + std::to_string(++runs);
    if (!input.empty()) options.input = temp.write(name + ".in", input);
    options.output = temp.path() / (name + ".out");
    win::ChildProcess child;
    Run result;
    if (!child.start(program, args, options)) return result;
    result.code = child.wait(60s);
    result.output = win::contentOf(options.output);
    return result;
  }

  Run sc(const std::vector<std::wstring>& args) { return run(systemFolder() / "sc.exe", args); }

  // sc create QOXHelper with the program (and its arguments) as the service's command line.
  void create(const fs::path& program, const std::wstring& arguments = L"") {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    const Run made = sc({L"create", kService, L"binpath=", command});
    ASSERT_EQ(made.code, 0) << made.output;
  }

  // sc start, then the states until the service runs or has stopped.
  std::vector<std::string> start(ServiceView& last) {
    const Run started = sc({L"start", kService});
    EXPECT_EQ(started.code, 0) << started.output;
    // sc shows the state the service had reported when the manager answered.
    const long shown = scField(started.output, "STATE");
    EXPECT_TRUE(shown == SERVICE_START_PENDING || shown == SERVICE_RUNNING ||
                shown == SERVICE_STOPPED)
        << started.output;
    return watchService([](const ServiceView& v) { return v.state != SERVICE_START_PENDING; },
                        last);
  }

  // Creates and starts the service; the helper's process id.
  DWORD createAndStart(const fs::path& program, const std::wstring& arguments = L"") {
    create(program, arguments);
    ServiceView running;
    const std::vector<std::string> states = start(running);
    EXPECT_EQ(running.state, static_cast<DWORD>(SERVICE_RUNNING))
        << ::testing::PrintToString(states) << "\n"
        << helperLog();
    return running.pid;
  }

  // The program laid out as the installed app, <install>\QOX.exe; its path.
  fs::path layApp(const char* program) {
    const fs::path app = install / "QOX.exe";
    fs::copy_file(qox::testing::inBuild(program), app, fs::copy_options::overwrite_existing);
    return app;
  }

  // The app's engine, laid out as the app and run as a standard user's app runs (unelevated):
  // one answer for each command.
  std::vector<Json> engineApp(const std::vector<Json>& commands) {
    const fs::path app = layApp(QOX_WIN_ENGINE_APP);
    std::string input;
    for (const Json& command : commands) input += command.dump() + "\n";
    win::StartOptions options;
    options.unelevated = true;
    const Run ran = run(app, {win::wide(kPipe), L"0", temp.path().wstring()}, options, input);
    EXPECT_EQ(ran.code, 0) << ran.output;
    std::vector<Json> answers;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
      answers.push_back(Json::parse(line, nullptr, false));
    }
    EXPECT_EQ(answers.size(), commands.size()) << ran.output;
    answers.resize(commands.size());
    return answers;
  }

  std::string helperLog() const { return win::contentOf(dataRoot / "logs" / "helper.log"); }
  std::string engineLog() const { return win::contentOf(dataRoot / "logs" / "sing-box.log"); }

  fs::path install;
  fs::path dataRoot;
  fs::path helper;
};

// A profile as the app builds it from the service's catalog, with the Russian list on (left to
// the engine's splice), written for the engine app.
Json startCommand(const qox::testing::TempDir& temp, std::string& text) {
  const core::BuiltProfile built =
      core::ProfileBuilder().build(qox::testing::e2eCatalog(), {"198.51.100.0/24"},
                                   core::randomClashSecret(), {}, std::nullopt, true);
  text = built.text();
  const fs::path profile = temp.write("profile.json", built.configuration().dump());
  return {{"op", "start"},
          {"profile", profile.string()},
          {"ru_direct", true},
          {"selected", "de-fra-hy2"}};
}

// Where two long texts part: "" when they are equal, else a few bytes of each from there.
std::string difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  const auto at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin());
  return "from byte " + std::to_string(at) + ": \"" + actual.substr(at, 60) + "\" where \"" +
         expected.substr(at, 60) + "\" was expected";
}

bool contains(const Json& events, const std::string& event) {
  for (const Json& e : events) {
    if (e == event) return true;
  }
  return false;
}

TEST_F(ServiceWin, TheHelperRunsAsTheServiceAnswersOnItsPipeAndStopsWhenAsked) {
  create(helper);
  EXPECT_EQ(scField(sc({L"query", kService}).output, "STATE"), SERVICE_STOPPED);

  ServiceView running;
  const std::vector<std::string> states = start(running);
  // Start pending, accepting nothing, and then running, accepting Stop and Shutdown alone.
  EXPECT_EQ(states.back(), "running accepting " + kAcceptsStopAndShutdown)
      << ::testing::PrintToString(states) << "\n"
      << helperLog();
  for (const std::string& state : states) {
    EXPECT_TRUE(state == "start pending" || state == states.back()) << state;
  }
  EXPECT_EQ(scField(sc({L"query", kService}).output, "STATE"), SERVICE_RUNNING);
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running.pid);
  ASSERT_NE(process, nullptr);

  // The app's own client trusts the pipe (it belongs to the Administrators) and reads the build.
  EXPECT_EQ(helperStatus(),
            Json::parse(R"({"ok":true,"running":false,"pid":0,"error":"","build":"2072"})"));
  const std::regex listening(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                             R"(qox-helper listening on \\\\\.\\pipe\\qox-helper\n$)");
  const std::string log = helperLog();
  EXPECT_TRUE(std::regex_match(log, listening)) << log;

  // Interrogate echoes the current status; Pause, which the service does not accept, changes
  // nothing.
  {
    const ScHandle service = openService(SERVICE_INTERROGATE | SERVICE_PAUSE_CONTINUE);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status))
        << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status.dwControlsAccepted,
              static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status);
  }
  EXPECT_EQ(viewService().state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(helperStatus()["ok"], true) << "still serving";

  const Run stop = sc({L"stop", kService});
  EXPECT_EQ(stop.code, 0) << stop.output;
  ServiceView last;
  const std::vector<std::string> stopping = watchService(stopped, last);
  EXPECT_EQ(stopping.back(), "stopped") << ::testing::PrintToString(stopping);
  for (const std::string& state : stopping) {
    EXPECT_TRUE(state == "stop pending" || state == "stopped" || state == states.back()) << state;
  }
  const Run query = sc({L"query", kService});
  EXPECT_EQ(scField(query.output, "STATE"), SERVICE_STOPPED) << query.output;
  EXPECT_EQ(scField(query.output, "WIN32_EXIT_CODE"), 0) << query.output;
  EXPECT_EQ(scField(query.output, "SERVICE_EXIT_CODE"), 0) << query.output;
  ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u) << "the program ends with status 0 after a normal stop";
  EXPECT_EQ(core::HelperPipe::open({kPipe, 0}).outcome(), core::HelperPipe::Outcome::absent);

  const Run deleted = sc({L"delete", kService});
  EXPECT_EQ(deleted.code, 0) << deleted.output;
  EXPECT_FALSE(viewService().exists);
}

// The client standing in for any program: the raw request line, its replies.
std::string askAs(const fs::path& program, const std::string& line, bool unelevated,
                  const fs::path& out) {
  win::StartOptions options;
  options.unelevated = unelevated;
  win::ChildProcess client;
  if (!client.start(program, {win::wide(kPipe), win::wide(line), out.wstring()}, options)) {
    return "(not started)";
  }
  if (client.wait(30s) != 0) return "(no pipe)";
  return win::contentOf(out);
}

TEST_F(ServiceWin, TheAppsEngineRunsSingBoxThroughTheServiceWhichAdmitsOnlyTheApp) {
  const DWORD helperPid = createAndStart(helper);
  std::string text;
  const Json start = startCommand(temp, text);

  // The engine's control API on the port the engine gave it (the profile's own one unless
  // another program holds that), asked as the app's probes ask it.
  const std::vector<Json> started = engineApp({start, {{"op", "probe"}}});
  ASSERT_TRUE(started[0].is_object());
  EXPECT_EQ(started[0]["ok"], true) << started[0].dump() << "\n" << helperLog() << engineLog();
  EXPECT_EQ(started[0]["status"], "connected");
  const Json& events = started[0]["events"];
  for (const char* event : {"config written", "helper status: ok", "helper start: ok running",
                            "config deleted (gone)", "status connected"}) {
    EXPECT_TRUE(contains(events, event)) << event << " in " << events.dump();
  }
  EXPECT_EQ(started[0]["config_left"], false);
  ASSERT_TRUE(started[1].is_object());
  EXPECT_EQ(started[1]["leaf"], "de-fra-hy2") << started[1].dump();
  const std::string listener = "\"127.0.0.1:" + std::to_string(started[1].value("port", 0)) + "\"";
  const auto builders = text.find(std::string("\"") + core::kControlApiListener + "\"");
  ASSERT_NE(builders, std::string::npos);
  text.replace(builders, std::strlen(core::kControlApiListener) + 2, listener);

  // Running, seen through the app's client: the engine is the helper's child, in its job, on
  // the helper's checked copy of exactly what the app wrote.
  const Json running = helperStatus();
  ASSERT_EQ(running["running"], true) << running.dump();
  const int pid = running["pid"].get<int>();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(running["error"], "");
  EXPECT_EQ(difference(win::contentOf(dataRoot / "configs" / "config.json"), text), "");
  const std::string engine = engineLog();
  EXPECT_NE(engine.find("standin: pid " + std::to_string(pid) + " ppid " +
                        std::to_string(helperPid) + " job yes"),
            std::string::npos)
      << engine;
  EXPECT_NE(engine.find("standin: args run -c " + (dataRoot / "configs" / "config.json").string()),
            std::string::npos)
      << engine;
  EXPECT_NE(engine.find("standin: selected qox de-fra-hy2"), std::string::npos) << engine;
  EXPECT_NE(
      helperLog().find("started sing-box pid " + std::to_string(pid) + ", selected \"de-fra-hy2\""),
      std::string::npos)
      << helperLog();

  // Who may ask for the checked operations: the installed app by its image path; another
  // program only when elevated (then its start meets the engine already running).
  const fs::path other = install / "other.exe";
  fs::copy_file(qox::testing::inBuild(QOX_WIN_PIPE_CLIENT), other);
  struct Case {
    const char* who;
    bool unelevated;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"another program, unelevated", true,
       R"({"ok":false,"running":false,"pid":0,"error":"client is not the QOX app"})"
       "\n"},
      {"another program, elevated", false,
       R"({"ok":false,"running":true,"pid":)" + std::to_string(pid) +
           R"(,"error":"already running"})"
           "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(askAs(other, start.dump(), c.unelevated, temp.path() / "other.reply"), c.reply)
        << c.who;
  }
  auto quoted = [](const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
  };
  EXPECT_NE(helperLog().find("start refused: image " + quoted(other) + " is not " +
                             quoted(install / "QOX.exe")),
            std::string::npos)
      << helperLog();
  EXPECT_EQ(helperStatus()["pid"], pid) << "the engine still runs";

  const std::vector<Json> stopped = engineApp({{{"op", "stop"}}});
  EXPECT_EQ(stopped[0]["ok"], true) << stopped[0].dump();
  EXPECT_EQ(stopped[0]["status"], "disconnected");
  EXPECT_EQ(stopped[0]["events"], Json({"helper stop: ok", "status disconnected"}));
  EXPECT_EQ(helperStatus(), Json::parse(R"({"ok":true,"running":false,"pid":0,"error":"",)"
                                        R"("build":"2072"})"));
  EXPECT_TRUE(win::eventually([&] { return !fs::exists(dataRoot / "configs" / "config.json"); }))
      << "the copy goes with the engine";
}

TEST_F(ServiceWin, AStopEndsTheEngineAndWaitsForItBeforeTheServiceReportsStopped) {
  const DWORD helperPid = createAndStart(helper);
  std::string text;
  const std::vector<Json> started = engineApp({startCommand(temp, text)});
  ASSERT_EQ(started[0]["ok"], true) << started[0].dump() << "\n" << helperLog();
  const int pid = helperStatus().value("pid", 0);
  ASSERT_GT(pid, 0);
  const HANDLE engine =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, helperPid);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(process, nullptr);
  // The engine's copy of the configuration held open against deletion: the engine's waiter then
  // spends its three tries, a second, on it after the engine has ended, and the stop waits for
  // the waiter.
  const fs::path copy = dataRoot / "configs" / "config.json";
  const HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const auto asked = std::chrono::steady_clock::now();
  const Run stop = sc({L"stop", kService});
  EXPECT_EQ(stop.code, 0) << stop.output;
  // Stop pending, accepting nothing, for as long as the engine's stop takes; the pipe still
  // answers then (it is closed after the engine's stop), and the engine is gone before the
  // service reports stopped.
  bool engineEndedFirst = false;
  Json whileStopping;
  ServiceView last;
  const std::vector<std::string> states = watchService(
      [&](const ServiceView& view) {
        if (view.state == SERVICE_STOP_PENDING && whileStopping.is_null()) {
          whileStopping = helperStatus();
        }
        if (!stopped(view)) return false;
        engineEndedFirst = WaitForSingleObject(engine, 0) == WAIT_OBJECT_0;
        return true;
      },
      last);
  const auto took = std::chrono::steady_clock::now() - asked;
  CloseHandle(held);
  EXPECT_EQ(states, (std::vector<std::string>{"stop pending", "stopped"}))
      << ::testing::PrintToString(states);
  EXPECT_EQ(whileStopping.value("ok", false), true) << whileStopping.dump();
  EXPECT_TRUE(engineEndedFirst);
  EXPECT_GE(took, 900ms) << "the service stopped before the engine's waiter had ended";
  DWORD code = 99;
  GetExitCodeProcess(engine, &code);
  EXPECT_EQ(code, 1u) << "killed by the runner's stop, not by the job at the helper's end";
  CloseHandle(engine);
  EXPECT_EQ(last.win32Exit, 0u);
  EXPECT_EQ(last.specificExit, 0u);
  ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(helperLog().find(" config copy not removed: "), std::string::npos) << helperLog();
}

TEST_F(ServiceWin, AStartThatCannotSecureTheDataFoldersEndsStoppedWithTheServicesOwnExitCode) {
  // Where the data root belongs, a file that nobody else may open: the helper can neither adopt
  // it nor move it aside.
  fs::create_directories(dataRoot.parent_path());
  const HANDLE squatter =
      CreateFileW(dataRoot.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  create(helper);
  ServiceView last;
  const std::vector<std::string> states = start(last);
  CloseHandle(squatter);
  EXPECT_EQ(states.back(), "stopped") << ::testing::PrintToString(states);
  for (const std::string& state : states) {
    EXPECT_TRUE(state == "start pending" || state == "stopped") << state;
  }
  const Run query = sc({L"query", kService});
  EXPECT_EQ(scField(query.output, "STATE"), SERVICE_STOPPED) << query.output;
  EXPECT_EQ(scField(query.output, "WIN32_EXIT_CODE"), ERROR_SERVICE_SPECIFIC_ERROR) << query.output;
  EXPECT_EQ(scField(query.output, "SERVICE_EXIT_CODE"), 1) << query.output;
  EXPECT_EQ(core::HelperPipe::open({kPipe, 0}).outcome(), core::HelperPipe::Outcome::absent);
}

// The stand-in in PowerShell's place in the system folder while it lives; Wine's own program put
// back afterwards.
class StandInPowerShell {
 public:
  explicit StandInPowerShell(const fs::path& standIn)
      : _path(systemFolder() / "WindowsPowerShell" / "v1.0" / "powershell.exe"),
        _aside(_path.string() + ".wine") {
    std::error_code ignored;
    if (fs::exists(_path) && !fs::exists(_aside)) fs::rename(_path, _aside, ignored);
    fs::create_directories(_path.parent_path());
    fs::copy_file(standIn, _path, fs::copy_options::overwrite_existing);
  }
  StandInPowerShell(const StandInPowerShell&) = delete;
  StandInPowerShell& operator=(const StandInPowerShell&) = delete;
  ~StandInPowerShell() {
    std::error_code ignored;
    fs::remove(record(), ignored);
    fs::remove(_path, ignored);
    if (fs::exists(_aside)) fs::rename(_aside, _path, ignored);
  }
  const fs::path& path() const { return _path; }
  fs::path record() const { return _path.string() + ".record"; }

 private:
  fs::path _path;
  fs::path _aside;
};

TEST_F(ServiceWin, OnlyAReleaseSignedWithTheHelpersKeyWhoseInstallerMatchesIsInstalled) {
  // A build of the helper carrying a key made for this test, laid out in the helper's folder.
  const qox::testing::ReleaseSigner signer;
  const fs::path keyed = install / "helper" / "qox-keyed-helper.exe";
  fs::copy_file(qox::testing::inBuild(QOX_WIN_KEYED_HELPER), keyed);
  createAndStart(keyed, win::wide(signer.keyText()));
  const StandInPowerShell powerShell(qox::testing::inBuild(QOX_WIN_STANDIN));
  const fs::path app = layApp(QOX_WIN_UPDATE_APP);

  // The installer: the stand-in's bytes, downloaded into the user's profile.
  const std::string installer = win::contentOf(qox::testing::inBuild(QOX_WIN_STANDIN));
  const fs::path file = temp.write("qox-update/QOX-setup.exe", installer);
  std::string changed = installer;
  changed.back() ^= 1;
  const fs::path other = temp.write("qox-update/QOX-other.exe", changed);
  const auto document = [&](const qox::testing::ReleaseSigner& with) {
    return with.sign(qox::testing::ReleaseSigner::payload(
        2072, qox::testing::ReleaseSigner::entry(2073, installer,
                                                 {QUrl("https://qox.test/dl/QOX-setup.exe")})));
  };
  const qox::testing::ReleaseSigner stranger;
  const fs::path updates = dataRoot / "updates";
  const fs::path copy = updates / "QOX-update.exe";
  const fs::path installed = copy.string() + ".record";

  // The app hands the file and the document to the helper; its answer.
  const auto handOff = [&](const fs::path& installerFile, const Json& envelope) {
    const fs::path envelopeFile = temp.write("envelope.json", envelope.dump());
    win::StartOptions options;
    options.unelevated = true;
    const Run ran = run(
        app, {win::wide(kPipe), L"0", installerFile.wstring(), envelopeFile.wstring(), L"relaunch"},
        options);
    EXPECT_EQ(ran.code, 0) << ran.output;
    return Json::parse(ran.output, nullptr, false);
  };

  struct Refusal {
    const char* what;
    fs::path file;
    Json envelope;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"signed with another key", file, document(stranger),
       "update refused: bad release signature"},
      {"another installer of the same size", other, document(signer),
       "update refused: installer sha256 does not match the release"},
  };
  for (const Refusal& r : refusals) {
    const Json answer = handOff(r.file, r.envelope);
    EXPECT_EQ(answer.value("outcome", ""), "failed") << r.what << ": " << answer.dump();
    EXPECT_EQ(answer.value("message", ""), r.message) << r.what;
    EXPECT_EQ(answer.value("relaunch", Json()), nullptr) << r.what << ": nothing is relaunched";
    EXPECT_FALSE(fs::exists(copy)) << r.what << ": no copy kept";
  }
  EXPECT_FALSE(fs::exists(installed)) << "no installer ran";
  EXPECT_FALSE(fs::exists(powerShell.record()));

  const Json answer = handOff(file, document(signer));
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.value("outcome", ""), "started") << answer.dump() << "\n" << helperLog();
  EXPECT_EQ(answer.value("message", "?"), "");
  // The helper's copy ran detached, outside any job, in the updates folder, with the silent
  // switches, its log there and its temporary folder below it.
  ASSERT_TRUE(win::eventually([&] { return fs::exists(installed); }))
      << "the helper never started the installer\n"
      << helperLog();
  std::ifstream in(installed);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string tmp = (updates / "tmp").string();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\"" + copy.string() +
                           "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /SP- "
                           "/LOG=\"" +
                           (updates / "install.log").string() + "\"",
                       updates.string(), tmp, tmp, "no-job"}));
  EXPECT_NE(helperLog().find("started the installer for 1.3.26 (build 2073)"), std::string::npos)
      << helperLog();

  // And the app started PowerShell from the system folder with the relaunch script, in the
  // temporary folder, naming itself.
  EXPECT_EQ(answer["relaunch"].value("program", ""), powerShell.path().string());
  ASSERT_TRUE(win::eventually([&] { return fs::exists(powerShell.record()); }))
      << "PowerShell was never started";
  const Json relaunch = Json::parse(win::contentOf(powerShell.record()), nullptr, false);
  EXPECT_EQ(relaunch["arguments"], Json({"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                         "-Command", app::relaunchScript()}));
  std::error_code ignored;
  EXPECT_EQ((fs::path(relaunch.value("folder", "")) / "").lexically_normal(),
            (fs::temp_directory_path() / "").lexically_normal());
  const Json exe = relaunch["QOX_RELAUNCH_EXE"];
  EXPECT_TRUE(exe.is_string() && fs::equivalent(exe.get<std::string>(), app, ignored))
      << exe.dump() << " against " << app;

  // Without a PowerShell to start the install still stands; the app only says so.
  fs::remove(powerShell.path());
  const Json unrelaunched = handOff(file, document(signer));
  EXPECT_EQ(unrelaunched.value("outcome", ""), "started") << unrelaunched.dump();
  EXPECT_EQ(unrelaunched.value("message", "")
                .rfind("relaunch unavailable: start " + powerShell.path().string() + ": ", 0),
            0u)
      << unrelaunched.dump();
}

}  // namespace
}  // namespace qox::helper
